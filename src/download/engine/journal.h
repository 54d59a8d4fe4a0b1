#pragma once
// The resume journal beside every file being downloaded: which chunks have arrived and
// passed their check, so an interrupted download continues where it stopped.

#include "common/executor.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Packages are cut into chunks of exactly this size (the last one may be shorter).
inline constexpr std::uint64_t kChunkBytes = 10'485'760;
inline constexpr std::uint32_t kJournalVersion = 3;

struct ChunkJournal {
    std::uint32_t version = kJournalVersion;
    std::uint64_t size = 0;
    std::uint64_t chunk_bytes = kChunkBytes;
    std::optional<std::string> etag;   // learned from the first accepted answer
    std::vector<std::uint64_t> done;   // ascending, each index once

    bool operator==(const ChunkJournal&) const = default;
};

// Version 3, this size, the standard chunk size, no entity tag, nothing done.
ChunkJournal fresh_journal(std::uint64_t size);

// ceil(size / chunk_bytes) without overflow; 0 when chunk_bytes is 0.
std::uint64_t chunk_count(std::uint64_t size, std::uint64_t chunk_bytes = kChunkBytes);
// First byte of chunk `index`, saturating at the largest value.
std::uint64_t chunk_first_byte(std::uint64_t index, std::uint64_t chunk_bytes = kChunkBytes);
// Bytes of chunk `index` inside a file of `size` bytes (0 past the end).
std::uint64_t chunk_length(std::uint64_t size, std::uint64_t index, std::uint64_t chunk_bytes = kChunkBytes);
// Bytes covered by the journal's done chunks; never more than its size.
std::uint64_t done_bytes(const ChunkJournal& journal);

// The journal this file can resume from: version 3, the file's size, 10 MiB chunks.
bool journal_fits(const ChunkJournal& journal, std::uint64_t size);
bool is_chunk_done(const ChunkJournal& journal, std::uint64_t index);
// Inserts the index at its place unless it is listed already.
void mark_chunk_done(ChunkJournal& journal, std::uint64_t index);
// The indexes not yet done, ascending.
std::vector<std::uint64_t> pending_chunks(const ChunkJournal& journal);

// Compact JSON, keys version, size, chunk_bytes, etag, done in this order.
std::string write_chunk_journal(const ChunkJournal& journal);
// The whole text of a journal file, or none when it is unreadable: not one JSON value,
// a key twice, a wrong type, a missing required key, or a done list that is not
// strictly ascending inside the file's chunk count (only something outside the
// program writes such a list, and trusting it could skip chunks that never arrived).
std::optional<ChunkJournal> read_chunk_journal(std::string_view text);

// How a write to the download location that failed reads, the package's and its
// journal's alike: the member cares that the place has no room, not which file met it.
AppError download_write_error(const std::string& cause);

// Writes the journal to a temporary sibling of its own (named by journal_temporary), flushes it and
// renames it over the journal, so the journal on disk is always whole. A failure reads as
// download_write_error with the system's cause.
Result<void> save_journal(const ChunkJournal& journal, const std::filesystem::path& journal_path);
// The same with a copy of the journal, on the blocking pool, so the task's thread goes
// on meanwhile; a caller that holds the journal's lock keeps it until the save is done.
Task<Result<void>> save_journal_on_pool(const ChunkJournal& journal, const std::filesystem::path& journal_path);

}  // namespace qm
