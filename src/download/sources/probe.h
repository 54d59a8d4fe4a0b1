#pragma once
// Speed probes: 2 MiB fetched through the server and from every peer host that can be
// probed, measured, answered to the page and reported to the server.

#include "api/client.h"
#include "api/measured_get.h"
#include "api/sources.h"
#include "common/executor.h"
#include "common/json.h"
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

inline constexpr std::uint64_t kProbeBytes = 2097152;
inline constexpr std::chrono::milliseconds kNodeProbeLimit{20000};

struct ProbeResult {
    std::optional<std::string> node_id;  // none: the server
    std::string label;
    bool direct = false;
    bool ok = false;  // the whole answer body arrived
    std::optional<double> latency_ms;
    std::optional<double> bytes_per_second;
    std::optional<std::string> detail;

    bool operator==(const ProbeResult&) const = default;
};

// "timed out", "could not be reached" or "the connection failed", in that precedence.
std::string classify_transfer_error(const api::TransferFailure& failure);

// Sends the request and fills in `result`'s outcome (ok, latency, rate, detail); its
// node id, label and direct stay as the caller set them.
Task<ProbeResult> probe_source(api::MeasuredRequest request, ProbeResult result);

// The page's form: snake_case keys; non-finite numbers are null.
ordered_json probe_result_json(const ProbeResult& result);
// The report's form: "direct" for a node, "proxy" for the server.
SourceReportResult source_report_result(const ProbeResult& result);

// Probes the server (with a newly issued download token) and then each listed source
// that has a node id, an http(s) probe address and a grant, one after another, and
// reports the results. Fails only when the sources cannot be fetched; a game without a
// file to probe answers an empty list and sends nothing else.
Task<Result<std::vector<ProbeResult>>> test_download_sources(const ApiClient& client, std::string game_id,
                                                             std::chrono::milliseconds node_limit = kNodeProbeLimit);

}  // namespace qm
