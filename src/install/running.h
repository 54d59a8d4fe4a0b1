#pragma once
// The launcher's shared state: the games started by this client whose process has not
// yet been seen to end, and one stop flag per such game. Nothing of it outlives a run.
// The launcher keeps it; it lives here, below the launcher and saves, because uninstalling
// and unlinking refuse a running game as a restore does.

#include "common/shared_flag.h"
#include "common/sync.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

// The member signed in when a game was launched. Members are told apart by id; a
// server that gave none leaves the name.
struct RunMember {
    std::string user_id;  // "" when the server gave none
    std::string username;

    bool operator==(const RunMember&) const = default;
};

struct RunningGame {
    std::string game_id;
    std::string title;
    std::string session_id;  // the server's id of the run's play session
    std::string started_at;  // as the server sent it, never parsed
    std::uint64_t seconds = 0;
    // Who started it: the page uploads its save and reports its achievements only while
    // that member is signed in.
    RunMember started_by{};

    bool operator==(const RunningGame&) const = default;
};

struct LauncherState {
    RwLocked<std::map<std::string, RunningGame, std::less<>>> running;
    RwLocked<std::map<std::string, SharedFlag, std::less<>>> stop_flags;

    // A game of exactly this id (byte for byte) is recorded as running. The caller holds
    // the read lock of `running` around the test.
    static bool is_running(const std::map<std::string, RunningGame, std::less<>>& running, std::string_view game_id)
    {
        return running.find(game_id) != running.end();
    }

    // Per game id, whether its latest launch in this run started a Windows program (through
    // Wine): a rule's program may differ from the registered one, and the save commands
    // look for the game's saves where that launch ran it.
    RwLocked<std::map<std::string, bool, std::less<>>> launched_through_wine;

    // A launch between its one-game test and recording its game holds the slot, so two
    // launches at once cannot both pass the test. Set and cleared under the write lock
    // of `running` (a failed launch may clear it without).
    std::atomic<bool> launch_pending{false};
};

}  // namespace qm
