#pragma once
// Starting programs without a shell, and stopping everything they started. A program
// starts through a small process of the client's own, the keeper (platform/keeper.cpp),
// which keeps every process descended from it within reach, whichever group or session it
// moves to: a launcher that starts the real game, a Wine program and the programs it
// starts, each in a session of its own. Only those are asked and ended, nothing else of
// the member's. Tests put a fake in front of the system's processes with set_processes.

#include "common/result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {

struct ProcessSpec {
    std::filesystem::path program;  // run as given: no search on PATH, no shell
    std::vector<std::string> args;  // the arguments after the program's own name
    std::optional<std::filesystem::path> working_dir;  // none: the client's current folder
    // Changes to the client's environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // The program's standard output goes to the client's standard error (helpers whose
    // chatter belongs in the log); otherwise the client's streams are inherited.
    bool output_to_log = false;
};

// How a started game is asked to close, and what its forced end also runs.
struct GameStop {
    enum class Ask {
        terminate,  // SIGTERM to each of the game's processes
        // Each window of the game's processes on the display asked as a window manager's
        // close button asks: a Windows program, since Wine ends a program at SIGTERM without
        // asking it, and turns this request into the window messages a game can answer.
        close_windows,
    };
    Ask ask = Ask::terminate;
    // Run once, waited for, after the game's processes were first killed: the clean-up of
    // the client's own Wine prefix, whose shared processes the game's end leaves running.
    std::optional<ProcessSpec> after_kill;
};

enum class ProcessCheck {
    running,
    exited,
    failed,  // the check itself failed
};

// A started game: the program the client started and every process descended from it,
// Wine's processes that serve the whole prefix aside (platform/process_tree.h).
class GameProcess {
public:
    virtual ~GameProcess() = default;
    // The started program's own process.
    virtual int pid() const = 0;
    // A look that does not wait: running while any process of the game runs, though the
    // started program itself may have ended; once it answers exited it keeps doing so.
    virtual ProcessCheck check() = 0;
    // The close request of the game's GameStop, to each of its processes. Blocks while it
    // talks to the display: call it from the blocking pool.
    virtual void ask_to_close() = 0;
    // SIGKILL to each of the game's processes, the first time followed by the GameStop's
    // after_kill, waited for. Failures are ignored. Blocks while that runs: call it from the
    // blocking pool.
    virtual void kill() = 0;
};

class Processes {
public:
    virtual ~Processes() = default;
    // Starts the game, leading a process group of its own, to be stopped as `stop` says.
    // The error is the system's text.
    virtual Result<std::unique_ptr<GameProcess>> start_game(const ProcessSpec& game, GameStop stop) = 0;
    // Runs a helper, and every process it starts, to their end and answers the helper's exit
    // status. What the helper leaves running is waited for too (a Wine set-up leaves the
    // prefix's server and services), unless it serves a program the client did not start:
    // then it runs on. After `limit` what is left is killed, only the helper itself where the
    // rest serves such a program, and the run fails. Blocks: call it from the blocking pool.
    virtual Result<int> run_to_end(const ProcessSpec& helper, std::chrono::milliseconds limit) = 0;
};

// The system's processes, or what set_processes put in their place.
std::shared_ptr<Processes> processes();
// Replaces the system's processes for tests; null puts them back.
void set_processes(std::shared_ptr<Processes> replacement);

// The client's environment with `changes` made (a value sets the variable, none removes
// it), as "NAME=value" texts: each name once, so that a change never stands behind the
// entry it replaces, which the started program would read instead.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// The first executable regular file called `name` in the folders of $PATH, or none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace qm::platform
