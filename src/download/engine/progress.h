#pragma once
// Progress of the entry being transferred: every tick the reporter reads the byte
// counters, works out the rate, rebuilds the source statuses and emits the snapshot as
// download://progress.

#include "download/engine/transfer_state.h"
#include "download/queue.h"
#include "platform/shell/events.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// "Direct from this host" or "Through Quellmoor", with " · " and the rate when the
// source has a measured throughput above 0; a failed host reads "Stopped answering;
// the rest came through Quellmoor".
std::string source_detail(bool has_direct_address, std::optional<double> throughput, bool failed);
// One status per source, in order. The caller holds the sources lock.
std::vector<SourceStatus> build_source_statuses(const std::vector<TransferSource>& sources);
// download://progress with the snapshot as its payload.
void emit_progress(shell::EventSink& events, const DownloadSnapshot& snapshot);
// The rate of one tick: bytes gained over the seconds elapsed, 0 when the counter went
// down or no time passed, the largest value when it does not fit.
std::uint64_t progress_rate(std::uint64_t previous, std::uint64_t current, double elapsed_seconds);

// The reporter of one entry, on a strand of its own. It ends by itself when the entry
// is no longer in progress, or when the runner stops it.
class ProgressReporter {
public:
    static std::shared_ptr<ProgressReporter> start(std::shared_ptr<shell::EventSink> events, SharedSnapshot snapshot,
                                                   const SharedTransfer& transfer, std::chrono::milliseconds interval);
    // Stops the reporter and waits until its task has ended, so no report of it can
    // land after whatever the caller writes next.
    Task<void> stop();

    struct State;

private:
    explicit ProgressReporter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace qm
