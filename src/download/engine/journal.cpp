/*
 * Does the chunk arithmetic for a file size and carries the record of finished chunks from
 * parsing, through marking, to an atomic save. Lookups and inserts are binary searches, so the
 * done list has to stay strictly ascending: reading refuses a list that is not, and marking keeps
 * the order. Reading accepts other versions and chunk sizes, so a parsed journal must still pass
 * journal_fits before a download resumes from it.
 */
#include "download/engine/journal.h"

#include "common/files.h"
#include "common/json.h"
#include "download/commands.h"

#include <algorithm>
#include <limits>

namespace qm {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Result<std::vector<std::uint64_t>> read_indexes(const json& value)
{
    if (!value.is_array()) return json_type_error(value, "a sequence");
    std::vector<std::uint64_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        QM_TRY(std::uint64_t index, json_as<std::uint64_t>(item, "done"));
        out.push_back(index);
    }
    return out;
}

Result<ChunkJournal> read_record(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "ChunkJournal", {"version", "size", "chunk_bytes", "etag", "done"}));
    ChunkJournal j;
    QM_TRY(j.version, rec.required<std::uint32_t>("version"));
    QM_TRY(j.size, rec.required<std::uint64_t>("size"));
    QM_TRY(j.chunk_bytes, rec.required<std::uint64_t>("chunk_bytes"));
    QM_TRY(j.etag, rec.optional<std::string>("etag"));
    // The list is looked up by hand because its items are parsed one by one; an absent list fails
    // the record instead of passing for an empty one.
    const json* done = rec.find("done");
    if (!done) return AppError::message("missing field `done`");
    QM_TRY(j.done, read_indexes(*done));
    return j;
}

bool done_list_is_sound(const ChunkJournal& j)
{
    // With three chunks {0, 2} passes, while {0, 3} is out of range and {1, 1} repeats. A chunk
    // size of 0 gives a count of 0, so any listed index is refused.
    std::uint64_t count = chunk_count(j.size, j.chunk_bytes);
    for (std::size_t i = 0; i < j.done.size(); ++i) {
        if (j.done[i] >= count) return false;
        if (i > 0 && j.done[i] <= j.done[i - 1]) return false;
    }
    return true;
}

}  // namespace

ChunkJournal fresh_journal(std::uint64_t size)
{
    ChunkJournal j;
    j.size = size;
    return j;
}

std::uint64_t chunk_count(std::uint64_t size, std::uint64_t chunk_bytes)
{
    if (chunk_bytes == 0) return 0;
    // Rounding up through the remainder avoids adding to size, which could wrap near the largest
    // value: 25,000,000 bytes give 2 full chunks and a remainder, so 3.
    return size / chunk_bytes + (size % chunk_bytes != 0 ? 1 : 0);
}

std::uint64_t chunk_first_byte(std::uint64_t index, std::uint64_t chunk_bytes)
{
    // The division tells beforehand whether the product would wrap; the zero test keeps the
    // division itself defined.
    if (chunk_bytes != 0 && index > kMax / chunk_bytes) return kMax;
    return index * chunk_bytes;
}

std::uint64_t chunk_length(std::uint64_t size, std::uint64_t index, std::uint64_t chunk_bytes)
{
    std::uint64_t first = chunk_first_byte(index, chunk_bytes);
    // Must come before the subtraction, which would wrap past the end. For 25,000,000 bytes chunk
    // 2 starts at 20,971,520 and holds 4,028,480; chunk 3 starts at 31,457,280 and holds 0.
    if (first >= size) return 0;
    return std::min(size - first, chunk_bytes);
}

std::uint64_t done_bytes(const ChunkJournal& journal)
{
    std::uint64_t total = 0;
    for (std::uint64_t index : journal.done) {
        std::uint64_t n = chunk_length(journal.size, index, journal.chunk_bytes);
        total = n > kMax - total ? kMax : total + n;
    }
    return std::min(total, journal.size);
}

bool journal_fits(const ChunkJournal& journal, std::uint64_t size)
{
    return journal.version == kJournalVersion && journal.size == size && journal.chunk_bytes == kChunkBytes;
}

bool is_chunk_done(const ChunkJournal& journal, std::uint64_t index)
{
    return std::binary_search(journal.done.begin(), journal.done.end(), index);
}

void mark_chunk_done(ChunkJournal& journal, std::uint64_t index)
{
    // Finds the first entry not below the index: marking 2 in {0, 3} inserts before the 3, marking
    // 3 changes nothing.
    auto at = std::lower_bound(journal.done.begin(), journal.done.end(), index);
    if (at == journal.done.end() || *at != index) journal.done.insert(at, index);
}

std::vector<std::uint64_t> pending_chunks(const ChunkJournal& journal)
{
    std::vector<std::uint64_t> out;
    std::uint64_t count = chunk_count(journal.size, journal.chunk_bytes);
    for (std::uint64_t i = 0; i < count; ++i)
        if (!is_chunk_done(journal, i)) out.push_back(i);
    return out;
}

std::string write_chunk_journal(const ChunkJournal& journal)
{
    ordered_json out = ordered_json::object();
    out["version"] = journal.version;
    out["size"] = journal.size;
    out["chunk_bytes"] = journal.chunk_bytes;
    out["etag"] = journal.etag ? ordered_json(*journal.etag) : ordered_json(nullptr);
    out["done"] = journal.done;
    // The replace handler substitutes invalid UTF-8, as an entity tag might hold, where the
    // default handler would throw.
    return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<ChunkJournal> read_chunk_journal(std::string_view text)
{
    auto value = parse_json_strict(text);
    if (!value.ok()) return std::nullopt;
    auto record = read_record(*value);
    if (!record.ok() || !done_list_is_sound(*record)) return std::nullopt;
    return std::move(record).value();
}

AppError download_write_error(const std::string& cause)
{
    return AppError::message("Could not write to the download location: " + cause);
}

Result<void> save_journal(const ChunkJournal& journal, const std::filesystem::path& journal_path)
{
    auto saved = write_file_atomic(journal_path, write_chunk_journal(journal), journal_temporary(journal_path));
    if (!saved.ok()) return download_write_error(saved.error().detail());
    return {};
}

Task<Result<void>> save_journal_on_pool(const ChunkJournal& journal, const std::filesystem::path& journal_path)
{
    auto save = [copy = journal, path = journal_path] { return save_journal(copy, path); };
    co_return co_await run_blocking(save);
}

}  // namespace qm
