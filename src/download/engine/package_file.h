#pragma once
// The package file for the file transfer: its chunk plan, and the package and its resume
// journal on disk. Only what is the member's own regular file (platform/trust.h) at their
// names is taken up: anything else (another user's file, one that others may write, a
// link, a folder, a pipe) is kept aside, one line saying where, or fails the download with
// the reason when it cannot be moved. What touches the disk blocks: the file transfer
// calls it on the blocking pool.

#include "api/manifest.h"
#include "common/result.h"
#include "common/shared_flag.h"
#include "download/engine/journal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The file's chunk list when the chunk size is 10 MiB and the list has one entry per
// chunk; none otherwise (the whole-file check then stands in for the chunk checks).
std::optional<std::vector<ChunkRef>> usable_chunk_plan(const ManifestFile& file, std::optional<std::uint64_t> chunk_bytes);
// The digest chunk `index` is checked against: the plan's entry at that position when
// it names that index; none otherwise.
std::optional<std::string> expected_chunk_sha256(const std::optional<std::vector<ChunkRef>>& plan, std::uint64_t index);

// What the first look found at the download's names, once whatever is not the member's
// own file has been moved aside.
struct Stock {
    bool has_journal = false;
    std::optional<std::uint64_t> length;  // the package's
};

// Makes the package's folder, clears what cut-short saves of the journal left, and moves
// aside what is not the member's own at the package's and the journal's names.
Result<Stock> take_stock(const std::filesystem::path& target, const std::filesystem::path& journal);

// The journal at its name once judged: whether the member's own is there, and (when
// asked to read it) its record when it can be read and fits the file.
struct JournalOnDisk {
    bool there = false;
    std::optional<ChunkJournal> journal;
};
Result<JournalOnDisk> journal_on_disk(const std::filesystem::path& path, std::uint64_t size, bool read);

// The length of the member's own package; none when none is there (what else stood there
// is kept aside) or it cannot be opened.
std::optional<std::uint64_t> own_package_length(const std::filesystem::path& target);

// Those of the candidate chunks whose bytes in the package match the plan; none when the
// cancel flag was raised meanwhile. A chunk without a digest to check against, or beyond
// the package's end, is not taken as done.
std::optional<std::vector<std::uint64_t>> verified_chunks(const std::filesystem::path& target, std::uint64_t size,
                                                          const std::vector<ChunkRef>& plan, const SharedFlag& cancel,
                                                          const std::vector<std::uint64_t>& candidates);

// The package's SHA-256 in lower-case hexadecimal.
Result<std::string> hash_whole_file(const std::filesystem::path& target);

// Opens the member's own package (never truncating it) or creates it afresh: exclusively
// and never through a link, so nothing that took the name meanwhile is written. Then
// sets its final length.
Result<void> prepare_target(const std::filesystem::path& target, std::uint64_t size);

// After a failed pass the chunks that are not journaled hold nothing the next start
// keeps, yet their blocks stay taken: on a full disk (the failure itself, most often)
// nothing else could then be written, the queue file included, and every start would
// fail again. Their space goes back. The journaled chunks stay where they are and the
// package keeps its length, so the next start resumes from them; where the file system
// cannot punch holes, the package is cut after its last journaled chunk instead, and
// the next start checks it as it checks any package cut short.
void give_back_unjournaled(const std::filesystem::path& target, const std::filesystem::path& journal,
                           std::uint64_t size);

}  // namespace qm
