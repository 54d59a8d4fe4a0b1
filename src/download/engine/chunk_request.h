#pragma once
// The two forms of a chunk request and how the download endpoints' answers read:
// through the server with the download token and a Range, or straight to a peer host
// with the server's grant for it.

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class ApiClient;

// base + "/api/download/{game}/files/{file}?token=..." (ids as single path segments).
Result<std::string> server_chunk_url(const ApiClient& client, std::string_view game_id, std::string_view file_id,
                                     std::string_view token);
// The host's address + "?index=N&grant=..." (appended as it is, even after a "?").
std::string direct_chunk_url(std::string_view direct_url, std::uint64_t index, std::string_view grant);
// "bytes=first-last", both inclusive.
std::string range_header(std::uint64_t first, std::uint64_t last);

// What a chunk answer means for the attempt. Its status decides first
// (classify_chunk_answer): the body is taken (Accepted), read as an error envelope
// (ErrorAnswer) or not read at all (Changed: the file is not the one being fetched;
// Retry). An error answer's envelope then decides among the rest (judge_error_answer).
enum class ChunkAnswer { Accepted, ErrorAnswer, Changed, Retry, QuotaExceeded, TokenExpired, Failed };
ChunkAnswer classify_chunk_answer(bool direct, long status, bool chunk_is_whole_file);

// What an error answer from the server asks for, codes before statuses. Its envelope is
// read, and a missing message worded, as every answer of the server is (api/client.h).
struct ServerRefusal {
    ChunkAnswer kind;  // never Accepted or ErrorAnswer
    std::string message;
    bool operator==(const ServerRefusal&) const = default;
};
ServerRefusal judge_error_answer(long status, std::string_view body);

// An ETag header value worth remembering: not empty, visible ASCII and tabs only.
bool is_recordable_etag(std::string_view value);
// A recordable tag that is not weak ("W/..."). Only such a tag can ever match an
// If-Range: a weak one would make every later chunk come back whole, as a change.
bool is_strong_etag(std::string_view value);

}  // namespace qm
