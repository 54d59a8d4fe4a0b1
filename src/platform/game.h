#pragma once
// What a game is on this machine, and how it ends.
//
// A game is the program the client started and every process descended from it, in
// whatever process group or session a descendant has moved to: a launcher that starts the
// real game and ends, a Wine program and each program it starts in a session of its own.
// The program starts through a small process of the client's own, quellmoor-keeper
// (platform/keeper.cpp), a child subreaper: a descendant whose parent ends becomes the
// keeper's child rather than leaving the tree, so the whole game is found by parent links
// below the keeper (platform/game_tree.h). The keeper tells the client when the program
// started and how it ended (platform/keeper_report.h), reaps every descendant and ends once
// none is left.
//
// Not the game, though below the keeper: Wine's own processes that serve the whole prefix
// (its server, and the programs of the prefix's Windows folder: services, the desktop,
// device hosts), which end by themselves once the last program of the prefix has. Never
// the game: a program of the member's, in a Wine prefix or elsewhere; and what the game
// hands to the desktop to open (an address, a document), which the client opens outside
// the keeper, as the member's own (platform/desktop_bridge.h), so that the member's
// browser never keeps a session alive and is never asked to close or ended.
//
// A client that ends while its game runs leaves the game to its keeper; the keeper holds
// the run's end note, by which a later client finds the game again (find_game), and writes
// its end there.
//
// How it ends: by itself, once none of its own processes runs; or by Stop, which asks it
// to close as GameStop says and, after a grace period the watcher keeps
// (launcher/watcher.h), kills its own processes. Only the game's own processes are asked
// and ended, nothing else of the member's. Nothing of this waits on the caller's thread:
// the end of the keeper is seen at once, the processes below it are read, the display
// asked and the signals sent on threads of the game's own, so that a display that does
// not answer, a /proc read that stalls or a busy blocking pool holds up no watcher.
//
// Tests put a fake in front of the system's processes with set_processes.

#include "common/result.h"
#include "platform/process.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::platform {

// How a started game is asked to close.
struct GameStop {
    enum class Ask {
        terminate,  // SIGTERM to each of the game's processes
        // Each window of the game's processes on the display asked as a window manager's
        // close button asks: a Windows program, since Wine ends a program at SIGTERM without
        // asking it, and turns this request into the window messages a game can answer.
        close_windows,
    };
    Ask ask = Ask::terminate;
};

// Work begun on a thread of its own, looked at without waiting for it.
class Underway {
public:
    // Nothing begun: done.
    Underway() = default;
    // Runs `work` on a thread of its own (on this one, should no thread start).
    static Underway begin(std::function<void()> work);
    bool done() const { return !m_done || m_done->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_done;
};

enum class ProcessCheck {
    running,
    exited,
    failed,  // the check itself failed
};

// A game's keeper as a later client finds it again (Processes::find_game): a pid alone
// could name any later process; with its start (clock ticks from boot) and the boot it
// runs in, it names this one process only.
struct KeeperName {
    int pid = 0;
    unsigned long long started = 0;
    std::string boot;  // the system's id of the boot (/proc/sys/kernel/random/boot_id)

    bool operator==(const KeeperName&) const = default;
};

// When the keeper that held `end_note` ended, as it wrote there (keeper_report.h): the
// system's monotonic clock, the one std::chrono::steady_clock reads, since its epoch. None
// while it runs, or when it was killed before it could write. Blocking.
std::optional<std::chrono::nanoseconds> keeper_ended(const std::filesystem::path& end_note);

// A started game, as above.
class GameProcess {
public:
    virtual ~GameProcess() = default;
    // The started program's own process (-1 for a game found again, whose program is not
    // known).
    virtual int pid() const = 0;
    // Its keeper's name, when the game started with an end note (ProcessSpec::end_note) and
    // its keeper holds it; none otherwise.
    virtual std::optional<KeeperName> keeper() const = 0;
    // A look that never waits: running while any process of the game runs, though the
    // started program itself may have ended; once it answers exited it keeps doing so. The
    // keeper's end is seen at once; what runs below it is read on a thread of the game's own
    // and answered at the next look.
    virtual ProcessCheck check() = 0;
    // Begins the close request of the game's GameStop, to each of its processes, and answers
    // at once: the display may take long to answer, or never.
    virtual Underway ask_to_close() = 0;
    // Begins SIGKILL to each of the game's own processes (Wine's that serve the prefix are
    // left to end by themselves, as are the member's programs there) and answers at once.
    // Failures are ignored.
    virtual Underway kill() = 0;
    // The started program's own wait status once it has ended (its descendants may run on);
    // none before. Never waits.
    virtual std::optional<int> program_status() = 0;
    // Whether a window of the game's processes has been seen on the display, looked for at
    // the checks of the game's first minute; a game found again counts as having shown one.
    // Never waits.
    virtual bool showed_a_window() = 0;
};

class Processes {
public:
    virtual ~Processes() = default;
    // Starts the game, leading a process group of its own, to be stopped as `stop` says.
    // The error is the system's text.
    virtual Result<std::unique_ptr<GameProcess>> start_game(const ProcessSpec& game, GameStop stop) = 0;
    // The game a client before this one started, while its keeper still runs: found only
    // when the process `keeper` names runs (the same pid, start and boot) and holds
    // `end_note` as its note. Its program's status is not known: program_status answers
    // none. The error says why it was not found; one that does not look finds none.
    virtual Result<std::unique_ptr<GameProcess>> find_game(const KeeperName& keeper,
                                                           const std::filesystem::path& end_note, GameStop stop);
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

}  // namespace qm::platform
