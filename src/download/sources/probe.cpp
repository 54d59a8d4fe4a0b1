/*
 * Measures how fast a game's file arrives through the server and from the listed nodes. One run
 * fetches the source list, probes the server and then the usable nodes, and gathers the outcomes
 * in a list that is both reported and returned. A probe that goes wrong becomes a result with a
 * detail text instead of ending the run. The remaining functions turn a result into the page's
 * JSON or the report's record.
 */
#include "download/sources/probe.h"

#include "api/paths.h"
#include "common/encoding.h"
#include "common/text.h"

#include <cmath>

namespace qm {

namespace {

constexpr const char* kServerLabel = "Quellmoor server";

ordered_json number_or_null(const std::optional<double>& v)
{
    return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

// Server-given addresses are fetched only over http or https.
bool is_http_address(std::string_view url)
{
    return starts_with_ascii_nocase(url, "http://") || starts_with_ascii_nocase(url, "https://");
}

// base/api/download/{game}/files/{file}?token=..., without the member's own token.
Result<std::string> server_probe_address(const ApiClient& client, const std::string& game_id,
                                         const std::string& file_id, const std::string& token)
{
    // An id that can't be made a path segment fails here, and the caller shows that error as the
    // server result's detail.
    QM_TRY(std::string game, api::path_segment(game_id));
    QM_TRY(std::string file, api::path_segment(file_id));
    return client.url("/download/" + game + "/files/" + file + "?token=" + percent_encode(token));
}

}  // namespace

std::string classify_transfer_error(const api::TransferFailure& failure)
{
    if (failure.timed_out) return "timed out";
    if (failure.connect_failed) return "could not be reached";
    return "the connection failed";
}

Task<ProbeResult> probe_source(api::MeasuredRequest request, ProbeResult result)
{
    // The outcome starts out as failed and empty, so each early return below carries only what was
    // measured up to that point.
    result.ok = false;
    result.latency_ms.reset();
    result.bytes_per_second.reset();
    result.detail.reset();
    api::MeasuredAnswer answer = co_await api::measured_get(std::move(request));
    if (!answer.status) {
        result.detail = classify_transfer_error(answer.failure.value_or(api::TransferFailure{}));
        co_return result;
    }
    // Set before the status check, so a refused request still shows its latency: 0.05 seconds
    // gives 50 ms.
    if (answer.headers_seconds) result.latency_ms = *answer.headers_seconds * 1000.0;
    if (*answer.status < 200 || *answer.status > 299) {
        result.detail = "refused with HTTP " + std::to_string(*answer.status);
        co_return result;
    }
    // A good status with a transfer that broke off later keeps its latency but gets no rate, as
    // the body is incomplete.
    if (answer.failure) {
        result.detail = classify_transfer_error(*answer.failure);
        co_return result;
    }
    result.ok = true;
    // Guards the division: a zero time leaves the rate unset while the probe still counts as ok.
    // 2097152 bytes in 0.5 seconds give 4194304 bytes per second.
    if (answer.total_seconds > 0) result.bytes_per_second = static_cast<double>(answer.body_bytes) / answer.total_seconds;
    co_return result;
}

ordered_json probe_result_json(const ProbeResult& r)
{
    return ordered_json{
        {"node_id", r.node_id ? ordered_json(*r.node_id) : ordered_json(nullptr)},
        {"label", r.label},
        {"direct", r.direct},
        {"ok", r.ok},
        {"latency_ms", number_or_null(r.latency_ms)},
        {"bytes_per_second", number_or_null(r.bytes_per_second)},
        {"detail", r.detail ? ordered_json(*r.detail) : ordered_json(nullptr)},
    };
}

SourceReportResult source_report_result(const ProbeResult& r)
{
    SourceReportResult out;
    out.node_id = r.node_id;
    out.transport = r.direct ? "direct" : "proxy";
    // Non-finite values are dropped here as they are for the page, so both forms agree on which
    // numbers are missing.
    out.latency_ms = r.latency_ms && std::isfinite(*r.latency_ms) ? r.latency_ms : std::nullopt;
    out.bytes_per_second = r.bytes_per_second && std::isfinite(*r.bytes_per_second) ? r.bytes_per_second : std::nullopt;
    out.ok = r.ok;
    out.detail = r.detail;
    return out;
}

Task<Result<std::vector<ProbeResult>>> test_download_sources(const ApiClient& client, std::string game_id,
                                                             std::chrono::milliseconds node_limit)
{
    QM_CO_TRY(GameSources listed, co_await api::fetch_game_sources(client, game_id));
    std::vector<ProbeResult> results;
    // Returns before a token is issued or a report is sent.
    if (!listed.file_id) co_return results;

    ProbeResult server;
    server.label = kServerLabel;
    auto token = co_await api::issue_download_token(client, game_id);
    // A missing token or address fails only the server's entry, whose ok is still false by
    // default; the nodes are probed regardless.
    if (!token.ok()) {
        server.detail = token.error().message();
    } else if (auto address = server_probe_address(client, game_id, *listed.file_id, token->token); !address.ok()) {
        server.detail = address.error().message();
    } else {
        api::MeasuredRequest request;
        request.url = std::move(address).value();
        // The end of a byte range is inclusive, hence the minus one: bytes=0-2097151 asks for
        // exactly kProbeBytes.
        request.headers.push_back({"Range", "bytes=0-" + std::to_string(kProbeBytes - 1)});
        request.body_limit = kProbeBytes;
        server = co_await probe_source(std::move(request), std::move(server));
    }
    results.push_back(std::move(server));

    for (const ManifestSource& source : listed.sources) {
        // A source skipped here leaves no result at all, so it appears neither on the page nor in
        // the report.
        if (!source.node_id || !source.probe_url || !source.grant || !is_http_address(*source.probe_url)) continue;
        ProbeResult node;
        node.node_id = source.node_id;
        node.label = source.label.empty() ? "Node" : source.label;
        node.direct = true;
        api::MeasuredRequest request;
        // The grant is encoded so that characters such as "&" or "+" in it can't alter the query.
        request.url = *source.probe_url + "?bytes=" + std::to_string(kProbeBytes) + "&grant=" + percent_encode(*source.grant);
        // The limit applies to each node separately, so several slow nodes add up their waits. The
        // server's request sets none here.
        request.time_limit = node_limit;
        request.body_limit = kProbeBytes;
        ProbeResult measured = co_await probe_source(std::move(request), std::move(node));
        results.push_back(std::move(measured));
    }

    // Built as separate records because the results themselves are still returned. The outcome of
    // sending the report is discarded, so a failed report doesn't cost the caller the
    // measurements.
    std::vector<SourceReportResult> report;
    for (const ProbeResult& r : results) report.push_back(source_report_result(r));
    (void)co_await api::report_source_results(client, game_id, std::move(report), {});
    co_return results;
}

}  // namespace qm
