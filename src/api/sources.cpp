/*
 * Reads the server's answers about a game's download sources and builds the report sent back about
 * them. Each of the three requests first turns the game id into a path segment, then hands the
 * client a path and, where an answer is read, the matching record reader. The functions share no
 * state; the client is held by reference and must outlive the task.
 */
#include "api/sources.h"

#include "api/paths.h"

namespace qm::api {

namespace {

// Keeps an unmeasured value as JSON null, so that it stays distinct from a measured 0.
json optional_number(const std::optional<double>& v)
{
    return v ? json(*v) : json(nullptr);
}

}  // namespace

Result<GameSources> read_game_sources(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "GameSources", {"fileId", "sources"}, 0));
    GameSources s;
    QM_TRY(s.file_id, rec.optional<std::string>("fileId"));
    // Without a "sources" key the list stays empty and the record still reads; a list that is
    // present must pass read_manifest_sources or the whole record fails.
    if (const json* list = rec.find("sources")) {
        QM_TRY(s.sources, read_manifest_sources(*list));
    }
    return s;
}

Result<IssuedDownloadToken> read_issued_download_token(const json& value)
{
    QM_TRY(auto rec, RecordReader::open(value, "IssuedDownloadToken", {"token", "expiresAt"}));
    IssuedDownloadToken t;
    QM_TRY(t.token, rec.required<std::string>("token"));
    QM_TRY(t.expires_at, rec.required<std::string>("expiresAt"));
    return t;
}

json source_report_body(const std::vector<SourceReportResult>& results, const std::vector<DeliveredBytes>& delivered)
{
    json out_results = json::array();
    for (const auto& r : results) {
        json entry = json::object();
        // A null nodeId stands for the server itself, so the key is written either way, unlike
        // detail below.
        entry["nodeId"] = r.node_id ? json(*r.node_id) : json(nullptr);
        entry["transport"] = r.transport;
        entry["latencyMs"] = optional_number(r.latency_ms);
        entry["bytesPerSecond"] = optional_number(r.bytes_per_second);
        entry["ok"] = r.ok;
        if (r.detail) entry["detail"] = *r.detail;
        out_results.push_back(std::move(entry));
    }
    json out_delivered = json::array();
    for (const auto& d : delivered) out_delivered.push_back(json{{"nodeId", d.node_id}, {"bytes", d.bytes}});
    return json{{"delivered", std::move(out_delivered)}, {"results", std::move(out_results)}};
}

Task<Result<GameSources>> fetch_game_sources(const ApiClient& client, std::string game_id)
{
    // An id that path_segment refuses ends the task here, before a request is sent. The same holds
    // for the two functions below.
    QM_CO_TRY(std::string id, path_segment(game_id));
    co_return co_await client.get_record<GameSources>("/games/" + id + "/sources", read_game_sources);
}

Task<Result<IssuedDownloadToken>> issue_download_token(const ApiClient& client, std::string game_id)
{
    QM_CO_TRY(std::string id, path_segment(game_id));
    co_return co_await client.post_record<IssuedDownloadToken>("/download/" + id + "/token", std::nullopt, true,
                                                               read_issued_download_token);
}

Task<Result<void>> report_source_results(const ApiClient& client, std::string game_id,
                                         std::vector<SourceReportResult> results,
                                         std::vector<DeliveredBytes> delivered)
{
    QM_CO_TRY(std::string id, path_segment(game_id));
    // The body is built from the task's own copies of both lists, so the caller need not keep
    // them.
    co_return co_await client.post_checked("/games/" + id + "/sources/report", source_report_body(results, delivered));
}

}  // namespace qm::api
