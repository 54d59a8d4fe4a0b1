#pragma once
// The launcher's shared state: the games started by this client whose process has not
// yet been seen to end, and one stop flag per such game. Nothing of it outlives a run.

#include "common/sync.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qm {

struct RunningGame {
    std::string game_id;
    std::string title;
    std::string session_id;
    std::string started_at;  // as the server sent it, never parsed
    std::uint64_t seconds = 0;

    bool operator==(const RunningGame&) const = default;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct LauncherState {
    RwLocked<std::map<std::string, RunningGame, std::less<>>> running;
    RwLocked<std::map<std::string, StopFlag, std::less<>>> stop_flags;
};

}  // namespace qm
