#pragma once
// Launching an installed game: the play session is opened on the server first, then the
// game's process starts, is recorded as the running game and handed to its watcher.

#include "api/session.h"
#include "common/state_file.h"
#include "install/registry.h"
#include "install/running.h"
#include "launcher/watcher.h"
#include "platform/game.h"
#include "platform/shell/events.h"
#include "settings/settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// What a launch reaches of the application, and of the machine.
struct LaunchEnv {
    RegistryStore& registry;
    SessionLock& session;
    RwLocked<Settings>& settings;
    std::shared_ptr<LauncherState> launcher;
    std::filesystem::path data_dir;  // where the Wine prefix lives unless WINEPREFIX says otherwise
    std::shared_ptr<shell::EventSink> events;
    std::function<void()> minimize_main_window;  // asked when minimizeOnLaunch is on
    std::shared_ptr<platform::Processes> processes;
    std::shared_ptr<WatchClock> clock;
    WatchTimings timings;
    std::shared_ptr<StateFiles> state_files;  // which the run's record is written through
};

struct LaunchRequest {
    std::string game_id;
    std::optional<std::string> executable_override;
    std::optional<std::string> args;
    std::optional<std::string> working_dir;
};

// The new running game (seconds 0), or the reason it did not start.
Task<Result<RunningGame>> launch_game(LaunchEnv env, LaunchRequest request);

// The first recorded running game, or none.
Task<std::optional<RunningGame>> running_game(LauncherState& launcher);

}  // namespace qm
