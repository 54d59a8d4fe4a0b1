/*
 * Turns the byte counters and source records of a running transfer into progress events.
 * ProgressReporter::start spawns a loop on its own strand that sleeps one interval, samples the
 * counters, updates the shared snapshot under its lock and emits a copy once the lock is free. The
 * reporter object, the loop and its completion handler share one State, through which stop() asks
 * the loop to end and learns that it has.
 */
#include "download/engine/progress.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <limits>

namespace qm {

std::string source_detail(bool has_direct_address, std::optional<double> throughput, bool failed)
{
    if (failed) return "Stopped answering; the rest came through Quellmoor";
    std::string base = has_direct_address ? "Direct from this host" : "Through Quellmoor";
    if (!throughput || !(*throughput > 0)) return base;
    double r = *throughput;
    double m = r / 1'000'000.0;
    char text[64];
    // The unit is chosen before rounding: 12,345,678 gives "12 MB/s", 2,500,000 gives "2.5 MB/s",
    // and 999,999 is still below 1 MB and reads "1000 kB/s".
    if (m >= 10)
        std::snprintf(text, sizeof text, "%.0f MB/s", m);
    else if (m >= 1)
        std::snprintf(text, sizeof text, "%.1f MB/s", m);
    else
        std::snprintf(text, sizeof text, "%.0f kB/s", r / 1000.0);
    return base + " \u00b7 " + text;
}

std::vector<SourceStatus> build_source_statuses(const std::vector<TransferSource>& sources)
{
    std::vector<SourceStatus> out;
    out.reserve(sources.size());
    for (const auto& s : sources) {
        out.push_back(SourceStatus{s.node_id, s.label, s.failed ? "failed" : "available",
                                   source_detail(s.direct_url.has_value(), s.throughput, s.failed)});
    }
    return out;
}

void emit_progress(shell::EventSink& events, const DownloadSnapshot& snapshot)
{
    events.emit_record("download://progress", download_snapshot_json(snapshot));
}

std::uint64_t progress_rate(std::uint64_t previous, std::uint64_t current, double elapsed_seconds)
{
    // The comparison of the counters also guards the unsigned subtraction below, which would wrap
    // if the counter had gone down.
    if (!(elapsed_seconds > 0) || current <= previous) return 0;
    double rate = static_cast<double>(current - previous) / elapsed_seconds;
    // As a double the literal is 2^64, and converting a value that large to uint64_t is undefined.
    if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

struct ProgressReporter::State {
    explicit State(asio::any_io_executor ex) : strand(std::move(ex)), timer(strand) {}
    asio::any_io_executor strand;
    asio::steady_timer timer;  // touched only on the strand
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};
    WakeSignal ended_signal;
};

namespace {

Task<void> report_loop(std::shared_ptr<ProgressReporter::State> state, std::shared_ptr<shell::EventSink> events,
                       SharedSnapshot snapshot, SharedTransfer transfer, std::chrono::milliseconds interval)
{
    const auto& counter = transfer.downloaded;
    const auto& sources = transfer.sources;
    std::uint64_t previous = 0;
    auto previous_at = std::chrono::steady_clock::now();
    for (;;) {
        boost::system::error_code ec;
        state->timer.expires_after(interval);
        // A cancelled wait lands in ec instead of throwing; the stopping flag, not ec, decides
        // whether the loop goes on.
        co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (state->stopping) co_return;

        std::uint64_t current = counter->load();
        auto now = std::chrono::steady_clock::now();
        std::uint64_t rate = progress_rate(previous, current, std::chrono::duration<double>(now - previous_at).count());
        previous = current;
        previous_at = now;

        // The list's lock is released before the snapshot's is taken, so the loop never holds
        // both; transfer_entry nests them, snapshot first.
        std::vector<SourceStatus> statuses;
        {
            auto list = co_await sources->list.lock();
            statuses = build_source_statuses(*list);
        }
        DownloadSnapshot copy;
        {
            auto s = co_await snapshot->lock();
            s->sources = std::move(statuses);
            if (s->status != DownloadStatus::Downloading && s->status != DownloadStatus::Verifying) co_return;
            s->downloaded_bytes = current;
            s->finished_bytes = transfer.finished->load();
            s->bytes_per_second = rate;
            copy = *s;
        }
        // stop() may have been called while the loop waited for a lock; this report is then
        // dropped.
        if (state->stopping) co_return;
        emit_progress(*events, copy);
    }
}

}  // namespace

std::shared_ptr<ProgressReporter> ProgressReporter::start(std::shared_ptr<shell::EventSink> events, SharedSnapshot snapshot,
                                                          const SharedTransfer& transfer, std::chrono::milliseconds interval)
{
    auto state = std::make_shared<State>(asio::make_strand(Executor::global().io()));
    asio::co_spawn(state->strand, report_loop(state, std::move(events), std::move(snapshot), transfer, interval),
                   [state](std::exception_ptr) {
                       // Runs also when the loop threw, so stop() does not wait on a dead loop.
                       // The flag is set before the signal, so a woken waiter sees it.
                       state->ended = true;
                       state->ended_signal.notify();
                   });
    return std::shared_ptr<ProgressReporter>(new ProgressReporter(std::move(state)));
}

Task<void> ProgressReporter::stop()
{
    auto state = m_state;
    state->stopping = true;
    // The timer belongs to the strand, so the cancel is posted there. With stopping already set, a
    // loop woken by it ends at once.
    asio::post(state->strand, [state] { state->timer.cancel(); });
    while (!state->ended) co_await state->ended_signal.wait();
}

}  // namespace qm
