#pragma once
// What the chunk attempts do with the transfer's sources: each attempt picks one, a
// delivery is measured into it, and a peer host that fails is counted, refreshed from
// the server's list or marked failed.

#include "api/client.h"
#include "common/executor.h"
#include "download/engine/timing.h"
#include "download/engine/transfer_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Where one attempt goes: the server, or a peer host with its address and grant.
struct ChosenSource {
    bool direct = false;
    std::optional<std::string> node_id;  // direct attempts only
    std::string direct_url;
    std::string grant;
};

// By the smooth weighted round-robin (source_choice.h); the server when the list is empty.
Task<ChosenSource> choose_chunk_source(TransferSources& sources);

// A chunk whose `bytes` came from `source` in `seconds` (nothing when no time was
// measured): the source's failures start again from 0 and its throughput moves a tenth
// of the way to this sample.
Task<void> note_delivery(TransferSources& sources, const ChosenSource& source, std::uint64_t bytes, double seconds);

// A direct attempt of `node_id` that failed for `reason`: the second failure in a row
// marks the host failed, which one line on standard error says; a failure before that
// asks the server for the hosts' addresses and grants anew (at most once a minute).
Task<void> note_host_failure(TransferSources& sources, const ApiClient& client, TransferClock& clock,
                             const std::string& node_id, std::string_view reason);

}  // namespace qm
