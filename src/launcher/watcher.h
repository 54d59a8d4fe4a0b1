#pragma once
// The play-session watcher: one task per launched game that checks its process, tells
// the server about the play time about once a minute, carries out a stop and, once the
// game has ended, clears its records, ends the session and tells the page.
//
// Nothing it waits for can hold it: the check never waits (platform/game.h); the close
// request and the kill run on threads of their own, and a close request that has not
// finished within its own limit counts as made, so that the forced end comes after the
// grace period whatever the display does; a heartbeat is sent beside the checks, so that a
// slow server delays neither a check nor a stop (the heartbeat due while one is still on
// its way goes after it). Only the end request, once the game has ended, is waited for.

#include "api/client.h"
#include "install/running.h"
#include "launcher/run_record.h"
#include "platform/game.h"
#include "platform/shell/events.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// Monotonic time and sleeping, injected so that tests can run a minute in no time.
class WatchClock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~WatchClock() = default;
    virtual Instant now() = 0;
    virtual Task<void> sleep(std::chrono::nanoseconds duration) = 0;
};
std::shared_ptr<WatchClock> steady_watch_clock();

struct WatchTimings {
    std::chrono::nanoseconds poll = std::chrono::milliseconds(750);
    std::chrono::seconds heartbeat = std::chrono::seconds(60);
    // From the close request to the kill (the whole seconds since it must exceed 4).
    std::chrono::seconds kill_after = std::chrono::seconds(5);
    // How long the close request may take (talking to the display) before it counts as made.
    std::chrono::nanoseconds close_limit = std::chrono::seconds(2);
};
// The timings above; a test build also takes the heartbeat's interval in whole seconds
// from QUELLMOOR_TEST_HEARTBEAT_SECONDS, so that a test window sees one early.
WatchTimings watch_timings();

// Who tells the server of a run, asked at each heartbeat and at the end: the client to
// send with, or none when nobody may now (the request is then not sent).
using RunReporter = std::function<Task<std::optional<ApiClient>>()>;
// Always `client`: the launch's, so that a sign-out during play does not matter.
RunReporter launch_reporter(ApiClient client);

// What the watcher is handed by the launch (or by a later client that found the game
// again, launcher/resume.h) and owns until it ends.
struct WatchedGame {
    std::shared_ptr<shell::EventSink> events;
    RunReporter reporter;
    std::unique_ptr<platform::GameProcess> process;
    std::string game_id;
    std::string session_id;
    std::shared_ptr<LauncherState> launcher;
    SharedFlag stop;
    // When the game started, on the watcher's clock; none: now.
    std::optional<WatchClock::Instant> started{};
    // Where the run is kept for a later client; none: nowhere. Its play time goes there at
    // each heartbeat; once the end has been sent it is removed, and a run whose end nobody
    // could send is kept ended.
    std::shared_ptr<RunRecord> record{};
};

// Runs until the game has ended; see the header comment. Emits "play://tick" after each
// heartbeat, "play://stopping" once when it has asked a running game to close, and
// "play://ended" as its last act. A game whose started program ended in failure (a status
// other than 0, or a signal) before any window of it appeared, before its first heartbeat
// and unasked, ended as it started: its session ends with no play time, and "play://ended"
// says how the program ended in a member "startFailure", {"exitStatus": n} or
// {"signal": n}.
Task<void> play_session_watcher(WatchedGame game, std::shared_ptr<WatchClock> clock, WatchTimings timings);
// Starts the watcher as a task of its own on `executor`; it first runs once the caller
// has given the thread back.
void start_play_session_watcher(const asio::any_io_executor& executor, WatchedGame game,
                                std::shared_ptr<WatchClock> clock, WatchTimings timings);

// Raises the stop flag of the game, or of the running game when no id is given; answers
// whether there was a flag to raise. The watcher does the rest.
Task<bool> stop_game(LauncherState& launcher, std::optional<std::string> game_id);

}  // namespace qm
