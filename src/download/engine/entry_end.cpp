#include "download/engine/entry_end.h"

#include "download/commands.h"
#include "download/engine/progress.h"
#include "download/engine/runner.h"

#include <utility>

namespace qm {

namespace {

EndFlags read_flags(const EntryRun& run, bool cancel_was_the_stop)
{
    // A cancel the shutdown stop raised is no command's: it must not end the entry canceled.
    return {run.cancel->load() && !cancel_was_the_stop, run.pause->load(), run.delete_files->load()};
}

// The entry's status, error and destination in its snapshot, the last progress event,
// the entry itself and the file. `replaced` keeps the destination a completed ending
// replaced, so that a stop seen after it puts that one back.
Task<void> record_ending(EntryRun& run, const Ending& ending, std::optional<std::string>& replaced)
{
    std::optional<std::string> destination;
    if (ending.status == DownloadStatus::Completed) {
        auto q = co_await run.queue.lock();
        if (QueueSlot* slot = find_queue_slot(*q, run.game_id)) {
            const QueueEntry& e = slot->entry;
            if (e.kind == "archive" && e.files.size() == 1) {
                destination = (e.root / e.files.front()).string();
                if (!replaced) replaced = e.destination;
            }
        }
    } else {
        destination = std::exchange(replaced, std::nullopt);
    }

    DownloadSnapshot copy;
    {
        auto s = co_await run.snapshot->lock();
        s->status = ending.status;
        s->error = ending.error;
        s->bytes_per_second = 0;
        s->current_file.reset();
        if (ending.zero_bytes) s->downloaded_bytes = 0;
        if (destination) s->destination = *destination;
        copy = *s;
    }
    emit_progress(*run.events, copy);
    {
        auto q = co_await run.queue.lock();
        if (QueueSlot* slot = find_queue_slot(*q, run.game_id)) {
            slot->entry.status = ending.status;
            slot->entry.error = ending.error;
            slot->entry.auto_resume = false;
            if (destination) slot->entry.destination = *destination;
        }
    }
    co_await persist_queue(run.queue);
}

// Lets go of the entry unless a command raised a flag since `seen` was read. Both happen
// under the queue's lock, where the commands raise the flags of the entry the runner
// holds, so a pause or cancel either lands before this (and is seen) or finds the
// entry no longer held and changes it itself.
Task<bool> let_go_unless_flags_changed(EntryRun& run, const EndFlags& seen, bool cancel_was_the_stop)
{
    auto q = co_await run.queue.lock();
    if (!(read_flags(run, cancel_was_the_stop) == seen)) co_return false;
    if (q->active == run.game_id) q->active.reset();
    co_return true;
}

}  // namespace

Ending decide_ending(const TransferOutcome& outcome, const EndFlags& flags)
{
    TransferOutcome::Kind kind = outcome.kind;
    // The last chunk was in, or the file was already whole on disk, when the user
    // stopped it: the entry must not read completed after that stop answered true.
    if (kind == TransferOutcome::Kind::Completed && (flags.cancel || flags.delete_files))
        kind = TransferOutcome::Kind::Stopped;
    switch (kind) {
    case TransferOutcome::Kind::Completed: return {DownloadStatus::Completed, std::nullopt, false};
    case TransferOutcome::Kind::Stopped:
        if (flags.delete_files) return {DownloadStatus::Canceled, std::nullopt, true};
        return {flags.pause ? DownloadStatus::Paused : DownloadStatus::Canceled, std::nullopt, false};
    case TransferOutcome::Kind::PausedWithReason: return {DownloadStatus::Paused, outcome.reason, false};
    case TransferOutcome::Kind::Failed: break;
    }
    return {DownloadStatus::Failed, outcome.error->message(), false};
}

Task<void> end_entry(EntryRun& run, TransferOutcome outcome)
{
    bool cancel_was_the_stop = run.queue.runner_stop.stopped_transfer();
    run.queue.runner_stop.unwatch();
    if (cancel_was_the_stop && outcome.kind == TransferOutcome::Kind::Stopped) {
        // Stopped for the shutdown, as a closed program stops: the entry keeps its status
        // and auto_resume, in memory and in the file, and goes on at the next start.
        co_await clear_active(run.queue, run.game_id);
        co_return;
    }
    bool files_deleted = false;
    std::optional<std::string> replaced_destination;
    for (;;) {
        EndFlags seen = read_flags(run, cancel_was_the_stop);
        if (seen.delete_files && !files_deleted) {
            co_await delete_job_files(run.job);
            files_deleted = true;
        }
        Ending ending = decide_ending(outcome, seen);  // named: g++ 12 mishandles temporaries in co_await
        co_await record_ending(run, ending, replaced_destination);
        if (co_await let_go_unless_flags_changed(run, seen, cancel_was_the_stop)) break;
    }
    run.queue.wake.notify();
}

}  // namespace qm
