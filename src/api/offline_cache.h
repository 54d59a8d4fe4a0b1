#pragma once
// The offline response cache: the last answer of each read path, so that the same read
// can be answered while the server cannot be reached. Everything but the ticket touches
// the disk and blocks: tasks call it through the blocking pool.

#include "common/files.h"
#include "common/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::api {

constexpr std::size_t kMaxCachedAnswerBytes = 4194304;

// The folder joined with the lower-case hex SHA-256 of the path's exact bytes and ".json".
fs::path offline_cache_path(const fs::path& dir, std::string_view request_path);

// Paths with "/notifications", "search", "?q=" or "/download" anywhere are never stored.
bool is_cacheable_path(std::string_view request_path);

// Taken before a request: an answer whose ticket is older than the last clear of the
// folder is never written, so one member's answers cannot reach the next.
struct CacheTicket {
    std::uint64_t generation = 0;
};
CacheTicket cache_ticket(const fs::path& dir);

// Writes the compact JSON when the path is cacheable, the text is at most 4 MiB and the
// folder was not cleared since `ticket`. Failures are dropped; answers whether it wrote.
bool store_cached_answer(const fs::path& dir, std::string_view request_path, const json& value, CacheTicket ticket);
// The stored answer, or none when missing, unreadable or not JSON.
std::optional<json> read_cached_answer(const fs::path& dir, std::string_view request_path);
// Milliseconds since 1970 of the stored answer's modification time; none when it has no
// readable metadata or lies before 1970.
std::optional<std::uint64_t> cached_at_ms(const fs::path& dir, std::string_view request_path);

// Deletes every file in the folder (sub-folders and failures are left alone) and makes
// every earlier ticket stale.
void clear_offline_cache(const fs::path& dir);

}  // namespace qm::api
