#pragma once
// The server operations around a game's download sources: listing them, issuing a
// download token and reporting how the sources performed.

#include "api/client.h"
#include "api/manifest.h"
#include "common/executor.h"
#include "common/json.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct GameSources {
    std::optional<std::string> file_id;  // the package file the probes fetch; none: nothing to probe
    std::vector<ManifestSource> sources;

    bool operator==(const GameSources&) const = default;
};

struct IssuedDownloadToken {
    std::string token;
    std::string expires_at;  // RFC 3339 as the server writes it; not read here

    bool operator==(const IssuedDownloadToken&) const = default;
};

// One measured source in a report.
struct SourceReportResult {
    std::optional<std::string> node_id;  // none: the server
    std::string transport;               // "direct" for a peer host, "proxy" for the server
    std::optional<double> latency_ms;
    std::optional<double> bytes_per_second;
    bool ok = false;
    std::optional<std::string> detail;  // the key is left out when none
};

struct DeliveredBytes {
    std::string node_id;
    std::uint64_t bytes = 0;
};

namespace api {

Result<GameSources> read_game_sources(const json& value);
Result<IssuedDownloadToken> read_issued_download_token(const json& value);
// The report body; json keeps its keys in byte order at every level.
json source_report_body(const std::vector<SourceReportResult>& results, const std::vector<DeliveredBytes>& delivered);

// GET "/games/{id}/sources".
Task<Result<GameSources>> fetch_game_sources(const ApiClient& client, std::string game_id);
// POST "/download/{id}/token" without a body.
Task<Result<IssuedDownloadToken>> issue_download_token(const ApiClient& client, std::string game_id);
// POST "/games/{id}/sources/report"; only the status is looked at.
Task<Result<void>> report_source_results(const ApiClient& client, std::string game_id,
                                         std::vector<SourceReportResult> results,
                                         std::vector<DeliveredBytes> delivered);

}  // namespace api
}  // namespace qm
