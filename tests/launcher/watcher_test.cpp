// The play-session watcher on a clock that moves only when it sleeps: heartbeats, the
// end of the session, and stopping, as the server and the page see them.
#include "launch_fixture.h"

#include "api/http.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>

using namespace qm;
using namespace qm::testing;
using platform::ProcessCheck;

namespace {

class Watcher : public LaunchTest {
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        token = sign_in();
        install("g-kestrel", "Kestrel Run", {{"KestrelRun.exe", "#!/bin/sh\n"}}, "KestrelRun.exe");
        processes = std::make_shared<FakeProcesses>();
        clock = std::make_shared<FakeClock>();
        // The same object the launch will be given, not a copy: what a test sets on game later
        // still reaches the watcher.
        game = processes->next;
        game->clock = clock.get();
    }

    // A refused launch is recorded without ending the test, because a function that returns a
    // value cannot use ASSERT; the caller then gets an empty RunningGame.
    RunningGame start()
    {
        auto running = launch(launch_env(processes, clock), request("g-kestrel"));
        EXPECT_TRUE(running.ok()) << running.error().message();
        return running.ok() ? *running : RunningGame{};
    }

    // The game ends on its own once the clock has reached `at`.
    void exits_at(std::chrono::nanoseconds at)
    {
        // The time is absolute on the shared clock, and the end is seen at the first check at or
        // after it. With checks 0.75 s apart from zero, 61 s is noticed at 61.5 s, which still
        // counts as 61 whole seconds.
        game->on_check = [this, at] { return clock->elapsed() >= at ? ProcessCheck::exited : ProcessCheck::running; };
    }

    // Picks session requests by the end of their path, so kind carries its slash, as in "/end".
    // The size test comes first because the subtraction would wrap round for a path shorter than
    // kind.
    std::vector<json> bodies(const std::string& kind)
    {
        std::vector<json> out;
        for (auto& r : sent_prefix("/play/sessions/")) {
            std::string path = r["path"];
            if (path.size() > kind.size() && path.compare(path.size() - kind.size(), kind.size(), kind) == 0)
                out.push_back(body_of(r));
        }
        return out;
    }

    // A fresh game for the next launch.
    void next_game()
    {
        game = processes->next = std::make_shared<FakeGame>();
        game->clock = clock.get();
    }

    std::string token;
    std::shared_ptr<FakeProcesses> processes;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeGame> game;
};

}  // namespace

TEST_F(Watcher, a_game_gone_at_the_first_check_ends_at_once_with_no_play_time)
{
    // Zero has already been reached when the first check asks, so the clock never has to move.
    exits_at(0s);
    auto running = start();
    EXPECT_EQ(sink->wait_for("play://ended"), (json{{"gameId", "g-kestrel"}, {"seconds", 0}}));
    EXPECT_EQ(sink->names(), std::vector<std::string>{"play://ended"});
    EXPECT_TRUE(bodies("/heartbeat").empty());
    EXPECT_EQ(bodies("/end"), (std::vector<json>{json{{"seconds", 0}}}));
    EXPECT_EQ(sent_prefix("/play/sessions/").at(0)["path"], "/api/play/sessions/" + running.session_id + "/end");
    EXPECT_FALSE(recorded());
    EXPECT_EQ(call("running_game").value, nullptr);
    EXPECT_EQ(call("stop_game", {{"gameId", "g-kestrel"}}).value, false);
}

TEST_F(Watcher, just_under_a_minute_sends_no_heartbeat_and_ends_with_the_whole_seconds)
{
    // A slow first check puts the later ones at 0.65 s + k * 0.75 s, so one lands on 59.9 s.
    auto first = std::make_shared<bool>(true);
    // The flag sits behind a pointer because a lambda that is not mutable cannot change what it
    // captured by value. The exchange answers true once, so only the first check is slow; the
    // later check with k = 79 falls on 0.65 + 59.25 = 59.9 s.
    game->on_check = [this, first] {
        if (std::exchange(*first, false)) clock->advance(650ms);
        return clock->elapsed() >= 59900ms ? ProcessCheck::exited : ProcessCheck::running;
    };
    start();
    // 59.9 s is cut down to 59, not rounded to 60; rounding would also have made a heartbeat due.
    EXPECT_EQ(sink->wait_for("play://ended")["seconds"], 59);
    EXPECT_EQ(clock->elapsed(), 59900ms);
    EXPECT_TRUE(bodies("/heartbeat").empty());
    EXPECT_EQ(bodies("/end"), (std::vector<json>{json{{"seconds", 59}}}));
    EXPECT_EQ(sink->names(), std::vector<std::string>{"play://ended"});
}

TEST_F(Watcher, a_minute_and_a_bit_sends_one_heartbeat_that_running_game_shows)
{
    auto held = gate();
    // The 60 s check (80 steps of 0.75 s) passes freely and the one at 60.75 s is held. Once let
    // go, the next check at 61.5 s reports the end.
    game->on_check = [this, held] {
        if (clock->elapsed() >= 60500ms) held->pass();  // hold the game after its heartbeat
        return clock->elapsed() >= 61s ? ProcessCheck::exited : ProcessCheck::running;
    };
    start();
    held->wait_until_reached();
    // Waiting for the tick comes before asking running_game, because the clock can pass 60 s
    // before the heartbeat has been dealt with.
    EXPECT_EQ(sink->wait_for("play://tick"), (json{{"gameId", "g-kestrel"}, {"seconds", 60}}));
    EXPECT_EQ(call("running_game").value["seconds"], 60);
    EXPECT_EQ(bodies("/heartbeat"), (std::vector<json>{json{{"seconds", 60}}}));
    held->open();

    EXPECT_EQ(sink->wait_for("play://ended")["seconds"], 61);
    EXPECT_EQ(bodies("/heartbeat").size(), 1u);
    EXPECT_EQ(bodies("/end"), (std::vector<json>{json{{"seconds", 61}}}));
    EXPECT_EQ(sink->names(), (std::vector<std::string>{"play://tick", "play://ended"}));
}

TEST_F(Watcher, a_failed_heartbeat_is_dropped_and_the_launch_token_is_kept_after_a_sign_out)
{
    // Call 1 under this prefix is the heartbeat of 60 s, as nothing else is sent for the session
    // before it. A retry would show up as a second body with 60 in the list below.
    server().add_fault({{"path", "/api/play/sessions/"}, {"match", "prefix"}, {"call", 1},
                        {"action", {{"status", 500}, {"body", ""}}}});
    auto held = gate();
    // The gate holds the very first check, so the sign-out happens before any heartbeat and each
    // session request has to rely on the token from the launch.
    game->on_check = [this, held] {
        held->pass();
        return clock->elapsed() >= 125s ? ProcessCheck::exited : ProcessCheck::running;
    };
    start();
    held->wait_until_reached();
    *state->session->write_blocking() = std::nullopt;  // signed out while playing
    held->open();

    EXPECT_EQ(sink->wait_for("play://ended")["seconds"], 125);
    EXPECT_EQ(bodies("/heartbeat"), (std::vector<json>{json{{"seconds", 60}}, json{{"seconds", 120}}}));
    EXPECT_EQ(sink->wait_for("play://tick", 1)["seconds"], 60);
    EXPECT_EQ(sink->wait_for("play://tick", 2)["seconds"], 120);
    EXPECT_EQ(bodies("/end"), (std::vector<json>{json{{"seconds", 125}}}));
    for (auto& r : sent_prefix("/play/sessions/")) EXPECT_EQ(r["headers"]["authorization"], "Bearer " + token);
}

TEST_F(Watcher, a_second_stop_asks_nothing_more)
{
    auto held = gate();
    // This check never reports an end by itself, so the session can finish only through the stop.
    // Both stop calls arrive while the first check is held.
    game->on_check = [held] {
        held->pass();
        return ProcessCheck::running;
    };
    start();
    held->wait_until_reached();
    EXPECT_EQ(call("stop_game", {{"gameId", "g-kestrel"}}).value, true);
    EXPECT_EQ(call("stop_game").value, true) << "without an id: the running game";
    held->open();

    EXPECT_EQ(sink->wait_for("play://stopping"), (json{{"gameId", "g-kestrel"}}));
    sink->wait_for("play://ended");
    EXPECT_EQ(game->closes, 1);
    EXPECT_EQ(game->kills, 0);
    EXPECT_EQ(sink->names(), (std::vector<std::string>{"play://stopping", "play://ended"}));
    EXPECT_EQ(bodies("/end").size(), 1u);
    EXPECT_EQ(call("stop_game").value, false) << "nothing runs any more";
}

TEST_F(Watcher, a_game_that_ignores_the_close_is_killed_five_seconds_later)
{
    game->exits_when_asked = false;
    auto held = gate();
    game->on_check = [held] {
        held->pass();
        return ProcessCheck::running;
    };
    start();
    held->wait_until_reached();
    ASSERT_EQ(call("stop_game").value, true);
    held->open();

    // Asked at 0 s; checks at 0.75 s steps; 4.5 s is not yet five whole seconds, 5.25 s is.
    EXPECT_EQ(sink->wait_for("play://ended")["seconds"], 6);
    EXPECT_EQ(game->closes, 1);
    EXPECT_EQ(game->kill_times, std::vector<std::chrono::nanoseconds>{5250ms});
    EXPECT_EQ(sink->names(), (std::vector<std::string>{"play://stopping", "play://ended"}));
    EXPECT_EQ(bodies("/end"), (std::vector<json>{json{{"seconds", 6}}}));
}

TEST_F(Watcher, a_stop_that_finds_the_game_gone_ends_without_stopping)
{
    auto held = gate();
    game->on_check = [held] {
        held->pass();
        return ProcessCheck::exited;
    };
    start();
    held->wait_until_reached();
    EXPECT_EQ(call("stop_game", {{"gameId", "g-kestrel"}}).value, true);
    EXPECT_EQ(call("stop_game", {{"gameId", "g-other"}}).value, false);
    held->open();

    sink->wait_for("play://ended");
    EXPECT_EQ(game->closes, 0);
    EXPECT_EQ(sink->names(), std::vector<std::string>{"play://ended"});
}

TEST_F(Watcher, a_failing_check_ends_the_session_without_touching_the_game)
{
    game->on_check = [] { return ProcessCheck::failed; };
    start();
    EXPECT_EQ(sink->wait_for("play://ended")["seconds"], 0);
    // Neither count can be negative, so a sum of zero means neither a close nor a kill.
    EXPECT_EQ(game->closes + game->kills, 0);
    EXPECT_EQ(bodies("/end").size(), 1u);
}

namespace {

// Takes every thread of the blocking pool with work that goes on until the test lets it go,
// as a large extraction or a save being packed does.
class BusyPool {
public:
    BusyPool()
    {
        auto free = m_free.get_future().share();
        // The 64 tasks must be at least as many as the pool has threads, or one would stay free
        // and the test would prove nothing. Each task holds its own copy of the shared future, so
        // it may outlive this object.
        for (int i = 0; i < 64; ++i) asio::post(Executor::global().blocking_pool(), [free] { free.wait(); });
    }
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;
    // Setting the value wakes the waiting tasks together; it does not wait for them to finish.
    ~BusyPool() { m_free.set_value(); }

private:
    std::promise<void> m_free;
};

}  // namespace

TEST_F(Watcher, a_stop_takes_effect_whatever_the_close_request_and_the_blocking_pool_do)
{
    struct Case {
        const char* name;
        bool close_hangs;  // a window half made, a display that stops answering
        bool pool_busy;
        std::chrono::nanoseconds killed_at;  // on the watcher's clock, from the stop
    };
    // Checks come every 0.75 s from the stop's. A close request that has not finished after
    // its own 2 s (at 2.25 s) counts as made; the forced end follows five whole seconds after
    // the request was made.
    const Case cases[] = {
        {"a close request that never finishes", true, false, 7500ms},
        {"the blocking pool taken by other work", false, true, 5250ms},
        {"both", true, true, 7500ms},
    };
    // The sink keeps the events of earlier cases, so each wait names the how-manieth event it
    // wants.
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        next_game();
        game->exits_when_asked = false;
        if (c.close_hangs) game->close_hangs = gate();
        auto held = gate();
        game->on_check = [held] {
            held->pass();
            return ProcessCheck::running;
        };
        start();
        ++runs;
        held->wait_until_reached();
        // Filled only once the game is held, so the launch is already over, and emptied at the end
        // of each case, which frees the pool for the next launch.
        std::optional<BusyPool> busy;
        if (c.pool_busy) busy.emplace();
        // The clock runs on from case to case, so kill times are measured from here.
        const auto stopped_at = clock->elapsed();
        ASSERT_EQ(call("stop_game").value, true);
        held->open();
        EXPECT_EQ(sink->wait_for("play://ended", runs)["gameId"], "g-kestrel");
        EXPECT_EQ(sink->wait_for("play://stopping", runs)["gameId"], "g-kestrel");
        // The fake is used from the watcher's side too, so its counters are read under its mutex.
        std::lock_guard lk(game->mutex);
        EXPECT_EQ(game->closes, 1);
        ASSERT_EQ(game->kill_times.size(), 1u);
        EXPECT_EQ(game->kill_times[0] - stopped_at, c.killed_at);
    }
}

TEST_F(Watcher, a_heartbeat_the_server_does_not_answer_holds_up_neither_the_checks_nor_a_stop)
{
    // The destructor puts the limit back to 60 even when an ASSERT leaves the test early, so later
    // tests are not affected.
    struct StallLimit {
        StallLimit() { api::detail::set_stall_seconds(30); }
        ~StallLimit() { api::detail::set_stall_seconds(60); }
    } stall_limit;
    server().add_fault({{"path", "/api/play/sessions/"}, {"match", "prefix"}, {"call", 1},
                        {"action", {{"stallMs", nullptr}}}});
    game->exits_when_asked = false;
    auto held = gate();
    game->on_check = [this, held] {
        // The checks at 60 s and 60.75 s pass; the one at 61.5 s is held. Five seconds after a
        // stop there is 66.5 s, hence the lower bound of 66 below.
        if (clock->elapsed() >= 61s) held->pass();  // the heartbeat of 60 s has gone out
        return ProcessCheck::running;
    };
    start();
    held->wait_until_reached();
    ASSERT_EQ(call("stop_game").value, true);
    held->open();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lk(game->mutex);
        return game->kills > 0;
    }));
    // Taken right after the kill, while the heartbeat is still unanswered; a tick in it would mean
    // the stop had waited.
    auto names = sink->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "play://tick"), 0) << "the stop waited for the heartbeat's answer";
    EXPECT_EQ(std::count(names.begin(), names.end(), "play://stopping"), 1);
    // The end is reported once the heartbeat has had its answer, and after it.
    EXPECT_GE(sink->wait_for("play://ended")["seconds"].get<int>(), 66);
    EXPECT_EQ(sink->names(), (std::vector<std::string>{"play://stopping", "play://tick", "play://ended"}));
    EXPECT_EQ(bodies("/heartbeat"), (std::vector<json>{json{{"seconds", 60}}}));
}

TEST_F(Watcher, a_game_that_ends_as_it_started_says_how_and_counts_no_play)
{
    // A start failure needs a bad status, no window and an end before the first heartbeat; the
    // play time is then 0. The last three cases each break one of these conditions, and the
    // seconds count as usual.
    struct Case {
        const char* name;
        std::chrono::nanoseconds ends_at;
        int status;   // the started program's wait status
        bool window;  // a window of it appeared
        json failure;  // null: none told
        int seconds;
    };
    const Case cases[] = {
        {"ends at once with a status", 0s, W_EXITCODE(126, 0), false, {{"exitStatus", 126}}, 0},
        {"ends at once at a signal", 0s, W_EXITCODE(0, SIGSEGV), false, {{"signal", SIGSEGV}}, 0},
        {"ends in failure a few seconds in, before any window", 3s, W_EXITCODE(1, 0), false, {{"exitStatus", 1}}, 0},
        {"ends well at once", 0s, 0, false, nullptr, 0},
        {"ends in failure once its window appeared", 3s, W_EXITCODE(1, 0), true, nullptr, 3},
        {"ends in failure after its first heartbeat", 61s, W_EXITCODE(1, 0), false, nullptr, 61},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        next_game();
        // Counted from the present time, as the clock is not set back between cases.
        exits_at(clock->elapsed() + c.ends_at);
        game->status = c.status;
        game->window = c.window;
        start();
        auto ended = sink->wait_for("play://ended", ++runs);
        json expected{{"gameId", "g-kestrel"}, {"seconds", c.seconds}};
        // The key is added only when a failure is expected, so the comparison also fails if
        // startFailure turns up as null.
        if (!c.failure.is_null()) expected["startFailure"] = c.failure;
        EXPECT_EQ(ended, expected);
        auto ends = bodies("/end");
        ASSERT_EQ(ends.size(), std::size_t(runs));
        EXPECT_EQ(ends.back(), (json{{"seconds", c.seconds}})) << "the play time the server hears";
    }
}

TEST_F(Watcher, a_game_stopped_at_once_did_not_fail_to_start)
{
    auto held = gate();
    // The game runs until it is killed, a few seconds in and before a first heartbeat, which is
    // when a bad end would otherwise count as a failed start.
    game->on_check = [held] {
        held->pass();
        return ProcessCheck::running;
    };
    game->exits_when_asked = false;
    start();
    held->wait_until_reached();
    ASSERT_EQ(call("stop_game").value, true);
    held->open();
    EXPECT_FALSE(sink->wait_for("play://ended").contains("startFailure")) << "killed by the member's Stop";
}
