/*
 * Turns a download manifest into the state a transfer runs on, and the sources' results back into
 * reports. package_rule_failure decides whether the package can be taken, yet new_shared_transfer
 * does not rely on it and copes with an empty file list or an absent chunk size. The source list
 * goes into the shared transfer state, and the two report functions read throughput, failure and
 * delivered bytes from entries of the same type.
 */
#include "download/engine/package.h"

#include "common/crypto.h"
#include "common/text.h"
#include "download/engine/journal.h"

#include <algorithm>

namespace qm {

namespace {

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> package_rule_failure(const DownloadManifest& m)
{
    // Has to come first, since the single file taken next exists only once the count is known to
    // be 1.
    if (m.kind != "archive" || m.files.size() != 1) return "This game is not packaged as one ZIP archive yet";
    const ManifestFile& file = m.files.front();
    std::string lowered = ascii_lower(file.path);
    if (lowered.size() <= 3 || !ends_with(lowered, ".zip")) return "Quellmoor can only install .zip game packages";
    if (m.total_bytes != file.size_bytes) return "The ZIP package manifest has an invalid size";
    // An absent chunk size is unequal to the constant and fails too. A file of 25,000,000 bytes
    // needs exactly 3 entries.
    if (m.chunk_bytes != kChunkBytes || !file.chunks || file.chunks->size() != chunk_count(file.size_bytes))
        return "This ZIP is still being prepared into verified 10 MiB chunks";
    // Chunks without a digest of their own would be written unchecked.
    for (std::size_t i = 0; i < file.chunks->size(); ++i) {
        const ChunkRef& c = (*file.chunks)[i];
        // Digests are later looked up by position, so entries listed as 0, 2, 1 are refused at
        // position 1 even though all three are there.
        if (c.index != i || !is_sha256_hex(c.sha256)) return "The ZIP package manifest does not give a checksum for every chunk";
    }
    return std::nullopt;
}

std::vector<TransferSource> transfer_source_list(const DownloadManifest& m)
{
    std::vector<TransferSource> out;
    TransferSource server;
    server.label = "Quellmoor server";
    out.push_back(std::move(server));
    if (!m.sources) return out;
    for (const auto& s : *m.sources) {
        // A source lacking one of these gets no entry of its own, though first_source_statuses may
        // still show it.
        if (!s.direct_url || !s.grant || !s.node_id) continue;
        TransferSource host;
        // A rate of zero or less stays unset, so source_report_results does not take it for a
        // measurement.
        if (s.observed_bytes_per_second && *s.observed_bytes_per_second > 0) host.throughput = s.observed_bytes_per_second;
        host.label = s.label.empty() ? "Node" : s.label;
        host.node_id = s.node_id;
        host.direct_url = s.direct_url;
        host.grant = s.grant;
        host.game_id = s.game_id;
        host.file_id = s.file_id;
        out.push_back(std::move(host));
    }
    return out;
}

SharedTransfer new_shared_transfer(const DownloadManifest& m, std::uint64_t k)
{
    SharedTransfer t;
    auto expires = m.expires_at ? expiry_ms(*m.expires_at) : std::nullopt;
    t.token = std::make_shared<TransferToken>(TokenState{m.game_id, m.token, expires, std::nullopt, 0,
                                                         token_lifetime_ms(expires, TransferClock::system()->wall_ms())});
    t.sources = std::make_shared<TransferSources>(m.game_id, m.files.empty() ? std::string() : m.files.front().id,
                                                  transfer_source_list(m));
    t.downloaded = std::make_shared<ByteCounter>();
    t.finished = std::make_shared<ByteCounter>();
    // At least one permit, because with k = 0 no fetch could ever obtain one.
    t.permits = std::make_shared<AsyncSemaphore>(static_cast<std::size_t>(std::max<std::uint64_t>(k, 1)));
    t.lanes = std::make_shared<HttpLanes>();
    t.chunk_bytes = m.chunk_bytes.value_or(kChunkBytes);
    return t;
}

std::vector<SourceStatus> first_source_statuses(const DownloadManifest& m)
{
    std::vector<SourceStatus> out;
    if (m.sources) {
        for (const auto& s : *m.sources) {
            if (s.kind == "origin") continue;
            out.push_back(SourceStatus{s.node_id, s.label, "available",
                                       s.direct_url ? "Connected directly to this host" : "Connected securely through Quellmoor"});
        }
    }
    // Reached without a source list, with an empty one, or when every entry is an origin, so the
    // result always has a row.
    if (out.empty()) out.push_back(SourceStatus{std::nullopt, "Coordinator", "available", "Secure server connection"});
    return out;
}

std::vector<SourceReportResult> source_report_results(const std::vector<TransferSource>& sources)
{
    std::vector<SourceReportResult> out;
    for (const auto& s : sources) {
        if (!s.throughput && !s.failed) continue;
        SourceReportResult r;
        r.node_id = s.node_id;
        // The server entry has neither a direct address nor a node id, so it is reported as
        // "proxy" without a node.
        r.transport = s.direct_url ? "direct" : "proxy";
        r.bytes_per_second = s.throughput;
        r.ok = !s.failed;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<DeliveredBytes> delivered_bytes(const std::vector<TransferSource>& sources)
{
    std::vector<DeliveredBytes> out;
    // The direct address test leaves out the server's own bytes, and the node id must be present
    // before it is dereferenced.
    for (const auto& s : sources)
        if (s.direct_url && s.node_id && s.delivered_bytes > 0) out.push_back(DeliveredBytes{*s.node_id, s.delivered_bytes});
    return out;
}

}  // namespace qm
