#include "launcher/watcher.h"

#include "launcher/session.h"

#include <boost/asio/steady_timer.hpp>

#include <cstdlib>
#include <string>

namespace qm {

namespace {

class SteadyWatchClock final : public WatchClock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    Task<void> sleep(std::chrono::nanoseconds duration) override
    {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

}  // namespace

std::shared_ptr<WatchClock> steady_watch_clock()
{
    static auto clock = std::make_shared<SteadyWatchClock>();
    return clock;
}

WatchTimings watch_timings()
{
    WatchTimings timings;
#ifdef QUELLMOOR_TESTING
    if (const char* v = std::getenv("QUELLMOOR_TEST_HEARTBEAT_SECONDS"); v && *v) {
        char* end = nullptr;
        long seconds = std::strtol(v, &end, 10);
        if (*end == '\0' && seconds > 0) timings.heartbeat = std::chrono::seconds(seconds);
    }
#endif
    return timings;
}

Task<void> play_session_watcher(WatchedGame game, std::shared_ptr<WatchClock> clock, WatchTimings timings)
{
    using platform::ProcessCheck;
    auto whole_seconds_since = [&clock](WatchClock::Instant since) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock->now() - since).count());
    };
    const auto kill_after = static_cast<std::uint64_t>(timings.kill_after.count());
    const auto heartbeat_every = static_cast<std::uint64_t>(timings.heartbeat.count());

    const WatchClock::Instant start = clock->now();
    WatchClock::Instant last_heartbeat = start;
    std::optional<WatchClock::Instant> stop_step;
    platform::GameProcess& process = *game.process;

    for (;;) {
        // The game lasts as long as any of its processes does: a launcher may end at once
        // and leave the real game behind.
        if (process.check() != ProcessCheck::running) break;

        if (game.stop->load()) {
            if (!stop_step) {
                // The close request may wait for the display: not on an executor thread.
                auto close = [&process] { process.ask_to_close(); };
                co_await run_blocking(close);
                stop_step = clock->now();
                game.events->emit("play://stopping", json{{"gameId", game.game_id}});
            } else if (whole_seconds_since(*stop_step) >= kill_after) {
                auto kill = [&process] { process.kill(); };
                co_await run_blocking(kill);
            }
        }

        co_await clock->sleep(timings.poll);

        std::uint64_t seconds = whole_seconds_since(start);
        if (whole_seconds_since(last_heartbeat) >= heartbeat_every) {
            last_heartbeat = clock->now();
            {
                auto running = co_await game.launcher->running.write();
                auto it = running->find(game.game_id);
                if (it != running->end() && it->second.session_id == game.session_id) it->second.seconds = seconds;
            }
            // The outcome does not matter: the next heartbeat comes a minute later anyway.
            (void)co_await send_heartbeat(game.client, game.session_id, seconds);
            game.events->emit("play://tick", json{{"gameId", game.game_id}, {"seconds", seconds}});
        }
    }

    std::uint64_t final_seconds = whole_seconds_since(start);
    // Only this session's records: a later launch of the same game keeps its own.
    {
        auto running = co_await game.launcher->running.write();
        auto it = running->find(game.game_id);
        if (it != running->end() && it->second.session_id == game.session_id) running->erase(it);
    }
    {
        auto flags = co_await game.launcher->stop_flags.write();
        auto it = flags->find(game.game_id);
        if (it != flags->end() && it->second == game.stop) flags->erase(it);
    }
    (void)co_await end_play_session(game.client, game.session_id, final_seconds);
    game.events->emit("play://ended", json{{"gameId", game.game_id}, {"seconds", final_seconds}});
}

void start_play_session_watcher(const asio::any_io_executor& executor, WatchedGame game,
                                std::shared_ptr<WatchClock> clock, WatchTimings timings)
{
    // Posted rather than spawned in place: co_spawn would run the watcher's first check on
    // the launching thread before the launch has answered.
    auto watcher = std::make_shared<Task<void>>(play_session_watcher(std::move(game), std::move(clock), timings));
    asio::post(executor, [executor, watcher] { asio::co_spawn(executor, std::move(*watcher), asio::detached); });
}

Task<bool> stop_game(LauncherState& launcher, std::optional<std::string> game_id)
{
    if (!game_id) {
        auto running = co_await launcher.running.read();
        if (running->empty()) co_return false;
        game_id = running->begin()->first;
    }
    SharedFlag flag;
    {
        auto flags = co_await launcher.stop_flags.read();
        auto it = flags->find(*game_id);
        if (it == flags->end()) co_return false;
        flag = it->second;
    }
    flag->exchange(true);
    co_return true;
}

}  // namespace qm
