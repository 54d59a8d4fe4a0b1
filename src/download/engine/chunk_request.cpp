/*
 * Builds the address and Range text of one chunk request, then turns the answer into a verdict in
 * two steps. ChunkSink::begin classifies the status before any body is taken; only for ErrorAnswer
 * does run_attempt later judge the collected body. The functions keep no state between calls, so
 * retrying and token renewal stay with the caller.
 */
#include "download/engine/chunk_request.h"

#include "api/client.h"
#include "api/paths.h"
#include "common/encoding.h"

#include <algorithm>

namespace qm {

Result<std::string> server_chunk_url(const ApiClient& client, std::string_view game_id, std::string_view file_id,
                                     std::string_view token)
{
    QM_TRY(std::string game, api::path_segment(game_id));
    QM_TRY(std::string file, api::path_segment(file_id));
    return client.url("/download/" + game + "/files/" + file) + "?token=" + percent_encode(token);
}

std::string direct_chunk_url(std::string_view direct_url, std::uint64_t index, std::string_view grant)
{
    return std::string(direct_url) + "?index=" + std::to_string(index) + "&grant=" + percent_encode(grant);
}

std::string range_header(std::uint64_t first, std::uint64_t last)
{
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

ChunkAnswer classify_chunk_answer(bool direct, long status, bool chunk_is_whole_file)
{
    // A direct request carries no Range, so 200 is its normal success. From the server, 200 means
    // the whole file from byte 0, which would be written at the wrong offset unless the chunk
    // spans the file.
    if (status == 200) return direct || chunk_is_whole_file ? ChunkAnswer::Accepted : ChunkAnswer::Changed;
    if (status >= 201 && status <= 299) return ChunkAnswer::Accepted;
    return direct ? ChunkAnswer::Retry : ChunkAnswer::ErrorAnswer;
}

ServerRefusal judge_error_answer(long status, std::string_view body)
{
    using K = ChunkAnswer;
    auto envelope = api::read_error_envelope(body);
    std::string message = envelope && envelope->message ? *envelope->message
                                                        : api::status_sentence(status, api::AnsweredBy::PackageFile);
    // A 429 carrying quota_exceeded thus ends the chunk instead of being retried.
    if (envelope && envelope->code) {
        if (*envelope->code == "quota_exceeded") return {K::QuotaExceeded, message};
        if (*envelope->code == "token_expired") return {K::TokenExpired, message};
    }
    if (status == 416) return {K::Changed, message};
    if (status == 429 || (status >= 500 && status <= 599)) return {K::Retry, message};
    return {K::Failed, message};
}

bool is_recordable_etag(std::string_view value)
{
    // all_of is true for an empty value, hence the separate check. CR and LF fail, so a recorded
    // tag cannot split the If-Range header.
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b >= 32 && b <= 126) || b == '\t';
    });
}

bool is_strong_etag(std::string_view value)
{
    bool weak = value.size() >= 2 && (value[0] == 'W' || value[0] == 'w') && value[1] == '/';
    return !weak && is_recordable_etag(value);
}

}  // namespace qm
