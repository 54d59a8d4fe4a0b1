#pragma once
// The one writer of a queue entry's state. An entry's status, error, auto_resume and
// destination and its three flags (cancel, pause, delete files) change only through
// apply(), which carries status, error and destination into the entry's progress record
// in the same step: the record's copies are derived here and nowhere else, so the two
// never disagree. DownloadQueue.active is set by the runner's pick and let go only here.
//
// Whether the runner holds an entry decides what a command does to it, and the runner
// lets go of an entry in the same step that gives it its final status. So a command
// either lands before that step (and the runner's decision sees its flags) or after it
// (and finds an ended entry that it changes itself); none is ever undone.
//
// The runner also raises `cancel` itself to stop the tasks of an entry it holds (Halt),
// and the runner's stop at shutdown raises it from outside the queue (RunnerStop).

#include "common/executor.h"
#include "download/queue.h"

#include <functional>
#include <optional>
#include <string>

namespace qm {

// The three flags as the runner finds them when its transfer of an entry has ended.
struct EndFlags {
    bool cancel = false;
    bool pause = false;
    bool delete_files = false;
    bool operator==(const EndFlags&) const = default;
};

// An entry's final status and error.
struct Ending {
    DownloadStatus status = DownloadStatus::Failed;
    std::optional<std::string> error;
    bool zero_bytes = false;  // the files were removed: the record shows nothing downloaded
    bool operator==(const Ending&) const = default;
};

struct EntryEvent {
    enum class Kind {
        // The commands'.
        Resume,  // start_download of an ended entry: queued again in place
        Pause,   // pause_download (with no message) or mark_paused
        Cancel,  // cancel_download
        // The runner's, for the entry it holds.
        Start,          // a client was had: downloading, to be resumed after a restart
        NotSignedIn,    // no client: paused with "Sign in to continue downloading.", let go
        Halt,           // stop what still runs of the entry (a file ended early, a fault)
        End,            // the transfer has ended: the final status, and the entry let go
        Release,        // the runner's stop: let go with the status kept, to go on at the next start
    };
    explicit EntryEvent(Kind k) : kind(k) {}

    Kind kind;
    std::optional<std::string> message;  // Pause
    bool delete_files = false;           // Cancel
    // End: the final status from the flags as they stand in that step, and whether the
    // job's files are gone already.
    std::function<Ending(const EndFlags&)> decide;
    bool files_removed = false;
    bool ignore_cancel = false;  // End: the runner's stop raised cancel, no command did
};

struct Applied {
    bool found = false;    // the queue holds the entry
    bool changed = false;  // the entry itself changed (so it is to be saved)
    bool flags_only = false;  // a command reached the runner's entry: only its flags went up
    bool was_queued = false;  // it was queued before: the runner has to look again
    // End: a cancel asked to remove the files, and they are not yet: remove them, then
    // apply End again (nothing changed yet).
    bool remove_files_first = false;
    std::optional<DownloadSnapshot> last_event;  // End: the record for the entry's last event
};

// Applies `event` to the entry of `game_id`. The caller holds the queue's lock (its
// contents are passed in); the record's mutex is taken here, after it. The event is a
// named local of the caller: g++ 12 mishandles temporaries inside a co_await.
Task<Applied> apply(QueueContents& contents, const std::string& game_id, EntryEvent& event);

// apply() under the queue's lock, for callers that do not hold it.
Task<Applied> apply_locked(DownloadQueue& queue, const std::string& game_id, EntryEvent& event);

}  // namespace qm
