#pragma once
// Starting programs without a shell, and stopping everything they started. A game runs
// in a process group of its own, so one signal reaches the processes it starts itself
// (a launcher that starts the real game, a Wine program and its helpers) and nothing
// else of the member's. Tests put a fake in front of the system's processes with
// set_processes.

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
        terminate,  // SIGTERM to the game's group
        // Each window of the game's group on the display asked as a window manager's close
        // button asks: a Windows program, since Wine ends a program at SIGTERM without
        // asking it, and turns this request into the window messages a game can answer.
        close_windows,
    };
    Ask ask = Ask::terminate;
    // Run once, waited for, after the group's first SIGKILL: the clean-up of what the
    // game may have left outside its group.
    std::optional<ProcessSpec> after_kill;
};

enum class ProcessCheck {
    running,
    exited,
    failed,  // the check itself failed
};

// A started game: its first process and the process group it leads.
class GameProcess {
public:
    virtual ~GameProcess() = default;
    virtual int pid() const = 0;
    // A zero-time look at the first process; once it has ended this keeps answering exited.
    virtual ProcessCheck check() = 0;
    // Whether any process of the group is still there (the first one included).
    virtual bool group_alive() = 0;
    // The close request of the game's GameStop. Blocks while it talks to the display: call
    // it from the blocking pool.
    virtual void ask_to_close() = 0;
    // SIGKILL to the whole group, the first time followed by the GameStop's after_kill,
    // waited for. Failures are ignored. Blocks while that runs: call it from the blocking pool.
    virtual void kill() = 0;
};

class Processes {
public:
    virtual ~Processes() = default;
    // Starts the game in a new process group, to be stopped as `stop` says. The error is
    // the system's text.
    virtual Result<std::unique_ptr<GameProcess>> start_game(const ProcessSpec& game, GameStop stop) = 0;
    // Runs a helper to its end and answers its exit status; after `limit` it is killed and
    // the run fails. Blocks: call it from the blocking pool.
    virtual Result<int> run_to_end(const ProcessSpec& helper, std::chrono::milliseconds limit) = 0;
};

// The system's processes, or what set_processes put in their place.
std::shared_ptr<Processes> processes();
// Replaces the system's processes for tests; null puts them back.
void set_processes(std::shared_ptr<Processes> replacement);

// The first executable regular file called `name` in the folders of $PATH, or none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace qm::platform
