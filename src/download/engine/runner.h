#pragma once
// The queue runner: the one long-lived task that performs downloads, one queued entry
// at a time in queue order. The commands reach it only through the queue's data, its
// wake-up and each slot's cancel, pause and delete-files flags.

#include "common/error.h"
#include "common/executor.h"
#include "download/engine/timing.h"
#include "download/queue.h"
#include "platform/shell/events.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>

namespace qm {

// Starts queue_runner as a task of its own and returns at once, with a future that is
// ready once the runner has ended and let go of the queue. Called once per process by
// the set-up hook; `timing` is for tests.
std::future<void> spawn_queue_runner(std::shared_ptr<shell::EventSink> events, std::shared_ptr<DownloadQueue> queue,
                                     EngineTiming timing = {});

// Ends only when the queue's runner_stop is asked for (DownloadQueue::stop_runner).
Task<void> queue_runner(std::shared_ptr<shell::EventSink> events, std::shared_ptr<DownloadQueue> queue,
                        EngineTiming timing);

// Sets DownloadQueue.active back to none when it names this game.
Task<void> clear_active(DownloadQueue& queue, const std::string& game_id);

// A manifest failure that no retry can mend: not signed in, or an answer 401 or 403.
bool manifest_failure_is_final(const AppError& error);
// Whether the failure is tried again after `attempt` earlier failures.
bool manifest_failure_is_retried(const AppError& error, std::uint32_t attempt);

}  // namespace qm
