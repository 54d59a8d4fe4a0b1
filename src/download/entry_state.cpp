/*
 * Turns an EntryEvent into changes of one queue slot, chosen by the event's kind and by whether
 * the runner holds the entry. A command edits an entry that is not held directly; for a held one
 * it only raises flags, which the later End event reads to settle the status. Each branch that
 * edits the entry finishes through follow_entry, which updates the progress record under the
 * record's own mutex. The Applied result tells the caller what is left to do, such as saving the
 * queue or removing files and sending End again.
 */
#include "download/entry_state.h"

#include <utility>

namespace qm {

namespace {

using Kind = EntryEvent::Kind;

bool held_by_runner(const QueueContents& contents, std::string_view game_id)
{
    return contents.active && *contents.active == game_id;
}

void let_go(QueueContents& contents, std::string_view game_id)
{
    // The check matters because active may already name another entry, which must stay held.
    if (held_by_runner(contents, game_id)) contents.active.reset();
}

void raise(const SharedFlag& flag)
{
    flag->exchange(true);
}

void lower(const SharedFlag& flag)
{
    flag->exchange(false);
}

// The new destination of a completed archive: its one file inside the root.
std::optional<std::string> completed_destination(const QueueEntry& e)
{
    // Only an archive with exactly one file has a single path to show; otherwise the entry's
    // destination stays as it was.
    if (e.kind != "archive" || e.files.size() != 1) return std::nullopt;
    return (e.root / e.files.front()).string();
}

// The record's status, error and destination are the entry's, always.
Task<DownloadSnapshot> follow_entry(const QueueSlot& slot, const std::function<void(DownloadSnapshot&)>& also)
{
    auto s = co_await slot.snapshot->lock();
    s->status = slot.entry.status;
    s->error = slot.entry.error;
    s->destination = slot.entry.destination;
    // Runs under the record's mutex, so readers see the new status and these extra changes
    // together.
    if (also) also(*s);
    // The copy is made before the lock is released, so it is one consistent state.
    co_return *s;
}

Task<Applied> apply_end(QueueContents& contents, QueueSlot& slot, const std::string& game_id, const EntryEvent& event)
{
    Applied out;
    out.found = true;
    // ignore_cancel hides only the cancel flag; pause and delete_files still reach the decision.
    EndFlags flags{slot.cancel->load() && !event.ignore_cancel, slot.pause->load(), slot.delete_files->load()};
    // Returns before anything is changed and with the entry still held. The caller removes the
    // files and applies End again with files_removed set, which passes this test.
    if (flags.delete_files && !event.files_removed) {
        out.remove_files_first = true;
        co_return out;
    }
    // decide has to be set for an End event, since calling an empty std::function throws. It runs
    // in the same step that lets the entry go, so no command can slip in between.
    Ending ending = event.decide(flags);
    QueueEntry& e = slot.entry;
    e.status = ending.status;
    e.error = ending.error;
    e.auto_resume = false;
    // Must come before follow_entry, which copies the destination into the record.
    if (ending.status == DownloadStatus::Completed)
        if (auto destination = completed_destination(e)) e.destination = *destination;
    let_go(contents, game_id);
    // A stopped entry has no rate and no current file; the byte counts survive unless the ending
    // says the files are gone.
    std::function<void(DownloadSnapshot&)> end_progress = [zero = ending.zero_bytes](DownloadSnapshot& s) {
        s.bytes_per_second = 0;
        s.current_file.reset();
        if (zero) s.downloaded_bytes = s.finished_bytes = 0;
    };
    out.last_event = co_await follow_entry(slot, end_progress);
    out.changed = true;
    co_return out;
}

}  // namespace

Task<Applied> apply(QueueContents& contents, const std::string& game_id, EntryEvent& event)
{
    Applied out;
    QueueSlot* slot = find_queue_slot(contents, game_id);
    if (!slot) {
        // Gone while the runner held it cannot be (clear_download leaves that one alone),
        // but the runner lets go all the same.
        if (event.kind == Kind::End || event.kind == Kind::NotSignedIn || event.kind == Kind::Release)
            let_go(contents, game_id);
        co_return out;
    }
    out.found = true;
    QueueEntry& e = slot->entry;
    const bool held = held_by_runner(contents, game_id);
    // Left empty, so follow_entry copies just the three shared fields.
    const std::function<void(DownloadSnapshot&)> nothing_more;

    switch (event.kind) {
    case Kind::Resume:
        // An entry that is already queued or running is left alone, so a repeated resume changes
        // nothing.
        if (held || is_in_progress(e.status)) co_return out;
        e.status = DownloadStatus::Queued;
        e.error.reset();
        // Flags left up by an earlier pause or cancel would stop the new transfer as soon as it
        // looked at them.
        lower(slot->cancel);
        lower(slot->pause);
        lower(slot->delete_files);
        (void)co_await follow_entry(*slot, nothing_more);
        out.changed = true;
        co_return out;

    case Kind::Pause:
        if (held) {
            // The runner stops the transfer and records the pause; pause goes up first,
            // since the runner reads it once it has seen cancel.
            raise(slot->pause);
            raise(slot->cancel);
            out.flags_only = true;
            co_return out;
        }
        // Read before the status is overwritten on the next line.
        out.was_queued = e.status == DownloadStatus::Queued;
        e.status = DownloadStatus::Paused;
        e.auto_resume = false;
        // Without a message this clears an older error.
        e.error = event.message;
        lower(slot->cancel);
        raise(slot->pause);
        (void)co_await follow_entry(*slot, nothing_more);
        out.changed = true;
        co_return out;

    case Kind::Cancel:
        if (held) {
            // Goes up before cancel for the same reason as pause above: whoever sees cancel must
            // also find the wish to delete.
            if (event.delete_files) raise(slot->delete_files);
            raise(slot->cancel);
            out.flags_only = true;
            co_return out;
        }
        e.status = DownloadStatus::Canceled;
        e.auto_resume = false;
        raise(slot->cancel);  // stays raised until the entry is queued again
        (void)co_await follow_entry(*slot, nothing_more);
        out.changed = true;
        co_return out;

    case Kind::Start: {
        if (!held) co_return out;
        e.status = DownloadStatus::Downloading;
        e.error.reset();
        // Saved with the entry, this makes queue_as_loaded queue it again if the program ends
        // during the transfer.
        e.auto_resume = true;
        std::function<void(DownloadSnapshot&)> no_rate = [](DownloadSnapshot& s) { s.bytes_per_second = 0; };
        (void)co_await follow_entry(*slot, no_rate);
        out.changed = true;
        co_return out;
    }

    case Kind::NotSignedIn:
        if (!held) co_return out;
        // Same order as in Pause: the old status has to be read before it is replaced.
        out.was_queued = e.status == DownloadStatus::Queued;
        e.status = DownloadStatus::Paused;
        e.auto_resume = false;
        e.error = "Sign in to continue downloading.";
        lower(slot->cancel);
        raise(slot->pause);
        let_go(contents, game_id);
        (void)co_await follow_entry(*slot, nothing_more);
        out.changed = true;
        co_return out;

    case Kind::Halt:
        // Only the flag goes up; the entry's status waits for the End event, and changed stays
        // false because there is nothing to save.
        if (held) raise(slot->cancel);
        co_return out;

    case Kind::End:
        if (!held) co_return out;
        co_return co_await apply_end(contents, *slot, game_id, event);

    case Kind::Release:
        // The status and auto_resume stay as Start left them, which is what lets the next load
        // queue the entry again.
        let_go(contents, game_id);
        co_return out;
    }
    co_return out;
}

Task<Applied> apply_locked(DownloadQueue& queue, const std::string& game_id, EntryEvent& event)
{
    // The access object lives in this coroutine until apply has finished, so the queue stays
    // locked even while apply waits for the record's mutex.
    auto contents = co_await queue.lock();
    co_return co_await apply(*contents, game_id, event);
}

}  // namespace qm
