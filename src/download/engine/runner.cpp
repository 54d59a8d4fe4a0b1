/*
 * Takes queued downloads one at a time from pick to outcome. queue_runner marks an entry active
 * and awaits run_entry_guarded, which runs run_entry and turns an escaped exception into a failed
 * entry. run_entry checks the client and the folder, fetches the manifest, brings the entry in
 * line with it and lets transfer_entry move the files, with end_entry closing most paths. EntryRun
 * carries the slot's shared flags and snapshot through these steps, and status changes go to the
 * queue as events through apply_locked.
 */
#include "download/engine/runner.h"

#include "api/manifest.h"
#include "api/sources.h"
#include "common/files.h"
#include "download/commands.h"
#include "download/engine/entry_end.h"
#include "download/engine/file_transfer.h"
#include "download/engine/package.h"
#include "download/engine/progress.h"
#include "download/engine/task_group.h"
#include "download/safe_names.h"
#include "platform/trust.h"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <limits>
#include <unistd.h>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

// When manifest is set, outcome is a default value that run_entry does not read; when it is empty,
// outcome says why the fetch ended.
struct ManifestOrOutcome {
    std::optional<DownloadManifest> manifest;
    TransferOutcome outcome;
};

// Asks until there is a manifest, the entry is cancelled, or the failure is final or out of
// retries. The cancel flag is checked before each request, so a cancel during a wait ends the loop
// without another one.
Task<ManifestOrOutcome> fetch_manifest_with_retries(EntryRun& run, const ApiClient& client)
{
    std::uint32_t attempt = 0;
    for (;;) {
        if (run.cancel->load()) co_return ManifestOrOutcome{std::nullopt, TransferOutcome::stopped()};
        auto manifest = co_await api::fetch_manifest(client, run.game_id);
        if (manifest.ok()) co_return ManifestOrOutcome{std::move(manifest).value(), {}};
        AppError error = std::move(manifest).error();
        if (manifest_failure_is_final(error) || !manifest_failure_is_retried(error, attempt))
            co_return ManifestOrOutcome{std::nullopt, TransferOutcome::failed(std::move(error))};
        SharedFlag cancel = run.cancel;
        std::function<bool()> stop_early = [cancel] { return cancel->load(); };
        // Counted after the wait, so the first retry waits 0.5 s.
        co_await run.timing.clock->sleep(retry_wait(attempt), std::move(stop_early));
        // Stops at the maximum instead of wrapping: after a very long outage a wrap to 0 would
        // shorten the waits and grant other failures a new set of retries.
        if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    }
}

// The entry then names the package that is really being fetched, so its destination
// and a cancel that removes files both point at the right file.
Task<void> refresh_entry_from_manifest(EntryRun& run, const DownloadManifest& m)
{
    std::optional<std::string> file_text;
    // Only a package with a single file under an acceptable path changes the entry's file list;
    // otherwise the entry keeps the list it has.
    if (m.files.size() == 1)
        if (auto rel = safe_relative_path(m.files.front().path); rel.ok()) file_text = rel->generic_string();
    bool changed = false;
    {
        auto q = co_await run.queue.lock();
        QueueSlot* slot = find_queue_slot(*q, run.game_id);
        if (!slot) co_return;
        QueueEntry& e = slot->entry;
        QueueEntry before = e;
        e.total_bytes = m.total_bytes;
        e.files_total = m.files.size();
        if (file_text) e.files = {*file_text};
        // The old kind decides how careful deletion is with a root made from the title.
        bool may_delete = job_paths_are_safe(e);
        e.kind = m.kind;
        changed = !(e == before);
        if (changed) {
            // A new job replaces the old one in both the slot and the run. Code that still holds
            // the old pointer keeps a job whose root, files and permission belong together.
            auto job = std::make_shared<DownloadJob>();
            job->root = e.root;
            job->files.assign(e.files.begin(), e.files.end());
            job->is_folder = run.job->is_folder;
            // Permission to delete can be lost here but not gained: it needs both the check under
            // the old kind and the old job's own permission.
            job->may_delete_files = may_delete && run.job->may_delete_files;
            slot->job = job;
            run.job = std::move(job);
        }
    }
    // An unchanged entry needs no write to disk. Otherwise the snapshot is updated after the
    // queue's lock has been released, and the queue is saved last.
    if (!changed) co_return;
    {
        auto s = co_await run.snapshot->lock();
        s->total_bytes = m.total_bytes;
        s->files_total = m.files.size();
    }
    co_await persist_queue(run.queue);
}

// Keeps up to n file tasks running and starts the next file, in manifest order, when one
// completes. The first outcome other than completed becomes the result; after it no new file
// starts and the remaining tasks are drained.
Task<TransferOutcome> run_file_tasks(EntryRun& run, const ApiClient& client, const DownloadManifest& m,
                                     const SharedTransfer& transfer, std::uint64_t k, bool verify)
{
    // Three files with k = 8 give 3 tasks, forty files with k = 4 give 4. An empty manifest gives
    // 1, but start_next then starts nothing and the result is completed.
    std::size_t n = std::min<std::uint64_t>(std::max<std::size_t>(m.files.size(), 1), k);
    TaskGroup<TransferOutcome> group;
    std::size_t next_file = 0;
    auto start_next = [&] {
        if (next_file >= m.files.size()) return;
        group.spawn(download_file_task(FileTaskInput{client, run.root, run.cancel, k, verify, transfer, m.chunk_bytes,
                                                     m.files[next_file], run.timing}));
        ++next_file;
    };
    for (std::size_t i = 0; i < n; ++i) start_next();

    std::optional<TransferOutcome> recorded;
    // running() counts tasks until next() has taken them, so the function returns only after every
    // started task has ended, also after a failure.
    while (group.running() > 0) {
        auto finished = co_await group.next();
        TransferOutcome outcome = finished.value
                                      ? std::move(*finished.value)
                                      : TransferOutcome::failed(AppError::message(
                                            "A file download task stopped unexpectedly: " + finished.abnormal));
        if (outcome.kind == TransferOutcome::Kind::Completed) {
            auto s = co_await run.snapshot->lock();
            ++s->files_completed;
        } else if (!recorded) {
            // Only the first is kept, because later outcomes may be mere effects of the halt below
            // and would hide the real cause.
            recorded = std::move(outcome);
        }
        if (!recorded) {
            start_next();
        } else {
            EntryEvent halt{EntryEvent::Kind::Halt};  // the other tasks stop
            (void)co_await apply_locked(run.queue, run.game_id, halt);
        }
    }
    co_return recorded ? std::move(*recorded) : TransferOutcome::completed();
}

// Everything between a manifest that passed the rules and the entry's outcome.
Task<TransferOutcome> transfer_entry(EntryRun& run, const ApiClient& client, const DownloadManifest& m,
                                     std::uint64_t k, bool verify)
{
    SharedTransfer transfer = new_shared_transfer(m, k);

    {
        // Filled in before the reporter starts, so the source list is there from the beginning and
        // not only after the first tick.
        auto s = co_await run.snapshot->lock();
        s->sources = first_source_statuses(m);
    }
    auto reporter = ProgressReporter::start(run.events, run.snapshot, transfer, run.timing.progress_interval);
    std::size_t n = std::min<std::uint64_t>(std::max<std::size_t>(m.files.size(), 1), k);
    if (!m.files.empty()) {
        auto s = co_await run.snapshot->lock();
        // With five files and k = 3 this reads "Downloading up to 3 files at once"; n is worked
        // out as in run_file_tasks.
        s->current_file = n == 1 ? m.files.front().path : "Downloading up to " + std::to_string(n) + " files at once";
    }

    TransferOutcome outcome = co_await run_file_tasks(run, client, m, transfer, k, verify);

    // The reporter ends before the final values go in, so none of its reports follows them.
    co_await reporter->stop();
    std::vector<SourceReportResult> results;
    std::vector<DeliveredBytes> delivered;
    {
        // The counters are read again because the last tick may be up to an interval old. The
        // reports for the server are taken under the same list lock as the statuses, so they
        // describe the same state.
        auto s = co_await run.snapshot->lock();
        s->downloaded_bytes = transfer.downloaded->load();
        s->finished_bytes = transfer.finished->load();
        s->current_file.reset();
        auto list = co_await transfer.sources->list.lock();
        s->sources = build_source_statuses(*list);
        results = source_report_results(*list);
        delivered = delivered_bytes(*list);
    }
    // Sent whatever the outcome was, since a failed or stopped transfer may have used sources too.
    // The answer is ignored, so a report that fails does not change the entry's outcome.
    if (!results.empty() || !delivered.empty())
        (void)co_await api::report_source_results(client, run.game_id, std::move(results), std::move(delivered));
    co_return outcome;
}

// The entry's run as the queue holds it now; none once the entry has left the queue.
Task<std::optional<EntryRun>> find_entry_run(std::shared_ptr<shell::EventSink> events, DownloadQueue& queue,
                                             const std::string& game_id, const EngineTiming& timing)
{
    std::optional<EntryRun> run;
    auto q = co_await queue.lock();
    // The slot's shared handles are copied while the lock is held, so the run can go on using them
    // after the lock is released.
    if (QueueSlot* slot = find_queue_slot(*q, game_id))
        run.emplace(EntryRun{std::move(events), queue, timing, game_id, slot->snapshot, slot->pause,
                             slot->delete_files, slot->cancel, slot->job, slot->entry.root});
    co_return run;
}

Task<void> run_entry(std::shared_ptr<shell::EventSink> events, DownloadQueue& queue, std::string game_id,
                     const EngineTiming& timing)
{
    std::optional<EntryRun> run = co_await find_entry_run(events, queue, game_id, timing);
    if (!run) {
        // The entry left the queue after it was picked. Were active left set, queue_runner would
        // pick nothing more.
        co_await clear_active(queue, game_id);
        co_return;
    }

    auto client = co_await queue.client_source();
    if (!client.ok()) {
        // Straight from queued to paused, without a progress event.
        EntryEvent no_client{EntryEvent::Kind::NotSignedIn};
        Applied paused = co_await apply_locked(queue, game_id, no_client);
        if (paused.was_queued) queue.wake.notify();
        co_await persist_queue(queue);
        co_return;
    }
    // Both settings are read once, so a change during the run applies from the next entry on. A
    // concurrency of 0 becomes 1, and 40 becomes 16.
    std::uint64_t k = std::clamp<std::uint64_t>(queue.concurrency.load(), 1, 16);
    bool verify = queue.verify.load();

    EntryEvent start{EntryEvent::Kind::Start};
    (void)co_await apply_locked(queue, game_id, start);
    co_await persist_queue(queue);
    {
        // Read again after the Start event, so that the run and runner_stop follow the flag the
        // slot holds now and not the copy taken earlier.
        auto q = co_await queue.lock();
        if (QueueSlot* slot = find_queue_slot(*q, game_id)) run->cancel = slot->cancel;
    }
    queue.runner_stop.watch(run->cancel);
    // An entry queued before another user could change its folder starts there no more.
    auto make_root = [root = run->root] {
        (void)create_dirs(root);
        return platform::require_only_member_can_change(root, ::geteuid());
    };
    // The folder work goes through run_blocking, with a closure that owns its copy of the root. A
    // refused folder ends the entry before the manifest is requested.
    auto trusted = co_await run_blocking(make_root);
    if (!trusted.ok()) {
        TransferOutcome refused = TransferOutcome::failed(std::move(trusted).error());
        co_await end_entry(*run, std::move(refused));
        co_return;
    }

    auto fetched = co_await fetch_manifest_with_retries(*run, *client);
    if (!fetched.manifest) {
        co_await end_entry(*run, std::move(fetched.outcome));
        co_return;
    }
    const DownloadManifest& m = *fetched.manifest;
    // Checked before the refresh, so a manifest that breaks the rules does not alter the queue
    // entry or its job.
    if (auto broken = package_rule_failure(m)) {
        TransferOutcome refused = TransferOutcome::failed(AppError::message(*broken));
        co_await end_entry(*run, std::move(refused));
        co_return;
    }
    co_await refresh_entry_from_manifest(*run, m);
    TransferOutcome outcome = co_await transfer_entry(*run, *client, m, k, verify);
    co_await end_entry(*run, std::move(outcome));
}

// A fault that escaped the entry (an exception from a library or the system) ends it as
// failed with its cause, so one broken entry never takes the runner, and with it every
// later download, down with it.
Task<void> fail_after_fault(std::shared_ptr<shell::EventSink> events, DownloadQueue& queue, const std::string& game_id,
                            const EngineTiming& timing, const std::string& cause)
{
    // Looked up anew, because the EntryRun of run_entry was destroyed when the exception unwound
    // it.
    std::optional<EntryRun> run = co_await find_entry_run(events, queue, game_id, timing);
    if (!run) {
        co_await clear_active(queue, game_id);
        co_return;
    }
    EntryEvent halt{EntryEvent::Kind::Halt};  // whatever of the entry still runs stops
    (void)co_await apply_locked(queue, game_id, halt);
    TransferOutcome failed = TransferOutcome::failed(AppError::message("The download stopped unexpectedly: " + cause));
    co_await end_entry(*run, std::move(failed));
}

Task<void> run_entry_guarded(std::shared_ptr<shell::EventSink> events, DownloadQueue& queue, std::string game_id,
                             const EngineTiming& timing)
{
    // The cause is carried out of the handlers as text because co_await is not allowed inside a
    // catch block.
    std::optional<std::string> fault;
    try {
        co_await run_entry(events, queue, game_id, timing);
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
        fault = "an unknown fault";
    }
    if (!fault) co_return;
    // The fault may have come after run_entry called watch(), so the flag of the broken run is
    // dropped here.
    queue.runner_stop.unwatch();
    bool ended = false;
    try {
        co_await fail_after_fault(events, queue, game_id, timing, *fault);
        ended = true;
    } catch (...) {
    }
    if (!ended) {
        // Not even that: at least the entry is let go, so the queue moves on.
        co_await clear_active(queue, game_id);
        queue.wake.notify();
    }
}

}  // namespace

bool manifest_failure_is_final(const AppError& e)
{
    // By the status the answer carried: a server may word its refusals as it likes.
    if (e.kind() == ErrorKind::NotSignedIn) return true;
    return e.kind() == ErrorKind::Server && (e.status() == 401 || e.status() == 403);
}

bool manifest_failure_is_retried(const AppError& e, std::uint32_t attempt)
{
    // Connection failures are retried without limit. With attempt counted from 0, other failures
    // that are not final are retried at 0, 1, 2 and 3, so the fifth request is the last.
    return e.kind() == ErrorKind::Network || e.kind() == ErrorKind::Unreachable || attempt < 4;
}

Task<void> clear_active(DownloadQueue& queue, const std::string& game_id)
{
    EntryEvent release{EntryEvent::Kind::Release};
    (void)co_await apply_locked(queue, game_id, release);
}

Task<void> queue_runner(std::shared_ptr<shell::EventSink> events, std::shared_ptr<DownloadQueue> queue,
                        EngineTiming timing)
{
    while (!queue->runner_stop.requested()) {
        std::optional<std::string> picked;
        {
            auto q = co_await queue->lock();
            if (!q->active) {
                // The first queued entry in order wins: with a paused entry ahead of two queued
                // ones, the second is picked.
                for (const auto& id : q->order) {
                    QueueSlot* slot = find_queue_slot(*q, id);
                    if (slot && slot->entry.status == DownloadStatus::Queued) {
                        picked = id;
                        break;
                    }
                }
            }
        }
        if (!picked) {
            co_await queue->wake.wait();
            continue;
        }
        {
            // The lock was free since the pick, so the entry may have been removed or paused
            // meanwhile. Checking again and setting active under one lock closes that gap; if the
            // check fails, the search starts over.
            auto q = co_await queue->lock();
            QueueSlot* slot = find_queue_slot(*q, *picked);
            if (!slot || slot->entry.status != DownloadStatus::Queued) continue;
            q->active = *picked;
        }
        co_await run_entry_guarded(events, *queue, *picked, timing);
    }
    // Let go of the queue before the task ends, so that whoever waits for the end can
    // count on it.
    queue.reset();
    events.reset();
}

std::future<void> spawn_queue_runner(std::shared_ptr<shell::EventSink> events, std::shared_ptr<DownloadQueue> queue,
                                     EngineTiming timing)
{
    struct NoEvents final : shell::EventSink {
        void emit(std::string_view, const nlohmann::json&) override {}
    };
    if (!events) events = std::make_shared<NoEvents>();
    // use_future also stores an exception that leaves the runner, so whoever calls get() on the
    // future receives it.
    return asio::co_spawn(asio::make_strand(Executor::global().io()),
                          queue_runner(std::move(events), std::move(queue), std::move(timing)), asio::use_future);
}

}  // namespace qm
