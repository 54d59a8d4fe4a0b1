#pragma once
// How the runner ends one entry: the final status from the transfer's outcome and the
// flags the commands raised, decided and recorded in one step that also lets the entry
// go (download/entry_state.h), then the last progress event and the queue file.
// Internal to the runner (runner.cpp); the decision is exposed for its tests.

#include "common/executor.h"
#include "download/engine/timing.h"
#include "download/engine/transfer_outcome.h"
#include "download/entry_state.h"
#include "download/queue.h"
#include "platform/shell/events.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// What the runner holds for one entry.
struct EntryRun {
    std::shared_ptr<shell::EventSink> events;
    DownloadQueue& queue;
    const EngineTiming& timing;
    std::string game_id;
    SharedSnapshot snapshot;
    SharedFlag pause;
    SharedFlag delete_files;
    SharedFlag cancel;
    std::shared_ptr<const DownloadJob> job;
    std::filesystem::path root;
};

// The entry's final status and error. A pause or cancel that answered true while the
// runner held the entry is honoured even when the transfer finished anyway.
Ending decide_ending(const TransferOutcome& outcome, const EndFlags& flags);

// Ends the entry (removing its files first when a cancel asked for that), unless the
// runner's stop stopped the transfer: the entry then stays as it is, to go on at the
// next start. Lets go of DownloadQueue.active, sends the entry's last event, saves the
// queue and wakes the runner's loop.
Task<void> end_entry(EntryRun& run, TransferOutcome outcome);

}  // namespace qm
