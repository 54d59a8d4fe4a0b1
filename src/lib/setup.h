#pragma once
// The set-up hook: builds the application state from what this machine holds. It is
// forgiving: a missing or damaged file gives that file's default, and no file is written.
// A damaged one is first moved aside (common/state_file.h), so the next save cannot
// destroy what it held.

#include "lib/state.h"
#include "platform/shell/events.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qm {

// The roaming application-data folder joined with "io.quellmoor.desktop", or "." when
// that folder cannot be resolved.
std::filesystem::path resolve_data_dir();

// The stored sign-in for the built-in server, or none (signed out).
std::optional<StoredSession> restore_stored_session();

// The download queue's provider of server clients, around the stored-session lock.
ClientSource make_client_source(std::shared_ptr<SessionLock> session);

// Starts the download runner, once per queue (runner_started guards it).
void start_queue_runner(const std::shared_ptr<DownloadQueue>& queue, const std::shared_ptr<shell::EventSink>& events);

// Every start-up step in order, with the data folder from resolve_data_dir().
std::shared_ptr<AppState> setup_state(std::shared_ptr<shell::EventSink> events = nullptr);
// Whether set-up starts the download runner; tests that look at the queue as loaded
// hold it back, since the runner begins moving entries at once.
enum class RunnerStart { now, held_back };
// The same with a given data folder.
std::shared_ptr<AppState> setup_state_in(const std::filesystem::path& data_dir,
                                         std::shared_ptr<shell::EventSink> events = nullptr,
                                         RunnerStart runner = RunnerStart::now);

}  // namespace qm
