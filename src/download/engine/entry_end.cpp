#include "download/engine/entry_end.h"

#include "download/commands.h"
#include "download/engine/progress.h"
#include "download/engine/runner.h"

#include <utility>

namespace qm {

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
    // A cancel the shutdown stop raised is no command's: it must not end the entry canceled.
    bool cancel_was_the_stop = run.queue.runner_stop.stopped_transfer();
    run.queue.runner_stop.unwatch();
    if (cancel_was_the_stop && outcome.kind == TransferOutcome::Kind::Stopped) {
        // Stopped for the shutdown, as a closed program stops: the entry keeps its status
        // and auto_resume, in memory and in the file, and goes on at the next start.
        EntryEvent release{EntryEvent::Kind::Release};
        (void)co_await apply_locked(run.queue, run.game_id, release);
        co_return;
    }
    EntryEvent end{EntryEvent::Kind::End};
    end.decide = [&outcome](const EndFlags& flags) { return decide_ending(outcome, flags); };
    end.ignore_cancel = cancel_was_the_stop;
    Applied applied;
    for (;;) {
        applied = co_await apply_locked(run.queue, run.game_id, end);
        if (!applied.remove_files_first) break;
        // Outside the lock; then the step again, which now finds the files gone.
        co_await delete_job_files(run.job);
        end.files_removed = true;
    }
    if (applied.last_event) {
        try {
            emit_progress(*run.events, *applied.last_event);
        } catch (...) {
            // A failed emit is ignored: the record itself is right.
        }
    }
    co_await persist_queue(run.queue);
    run.queue.wake.notify();
}

}  // namespace qm
