#pragma once
// What the runner reads out of a manifest: whether this client can take the package,
// the sources of the transfer, the first source statuses and the source report.

#include "api/manifest.h"
#include "api/sources.h"
#include "download/engine/transfer_state.h"
#include "download/queue.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The text of the first package rule the manifest breaks, or none: one file of kind
// "archive", a ".zip" name, totalBytes equal to the file's size, 10 MiB chunks with one
// entry per chunk, and for every chunk i an entry of index i with a SHA-256 digest.
std::optional<std::string> package_rule_failure(const DownloadManifest& manifest);

// The server first, then every source with a node id, a direct address and a grant.
std::vector<TransferSource> transfer_source_list(const DownloadManifest& manifest);
// The shared state of a transfer of this manifest with k chunk fetches at a time.
SharedTransfer new_shared_transfer(const DownloadManifest& manifest, std::uint64_t k);

// What the progress record shows until the reporter's first tick.
std::vector<SourceStatus> first_source_statuses(const DownloadManifest& manifest);

// The report of how the sources did: results for every source with a measured
// throughput or the failed mark, delivered bytes of every peer host that sent some.
std::vector<SourceReportResult> source_report_results(const std::vector<TransferSource>& sources);
std::vector<DeliveredBytes> delivered_bytes(const std::vector<TransferSource>& sources);

}  // namespace qm
