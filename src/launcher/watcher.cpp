#include "launcher/watcher.h"

#include "launcher/session.h"

#include <boost/asio/steady_timer.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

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

namespace {

Task<std::optional<ApiClient>> always(ApiClient client)
{
    co_return client;
}

}  // namespace

RunReporter launch_reporter(ApiClient client)
{
    // A coroutine of its own, holding its copy: the task never refers to the caller's closure.
    return [client = std::move(client)] { return always(client); };
}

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

namespace {

// The heartbeats of one run, sent one after the other beside the watcher's checks: one due
// while another is on its way goes once that one has had its answer.
class Heartbeats : public std::enable_shared_from_this<Heartbeats> {
public:
    Heartbeats(std::shared_ptr<shell::EventSink> events, RunReporter reporter, std::string game_id,
               std::string session_id)
        : m_events(std::move(events)), m_reporter(std::move(reporter)), m_game_id(std::move(game_id)),
          m_session_id(std::move(session_id))
    {
    }

    // Sends one with `seconds` from a task of its own on `executor`.
    void send(const asio::any_io_executor& executor, std::uint64_t seconds)
    {
        {
            std::lock_guard lk(m_mutex);
            if (m_sending) {
                m_next = seconds;
                return;
            }
            m_sending = true;
        }
        asio::co_spawn(executor, send_from(shared_from_this(), seconds), asio::detached);
    }

    // Once none is on its way.
    Task<void> all_answered()
    {
        auto self = shared_from_this();
        auto initiate = [self](auto handler) {
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> resume = [waiting] {
                auto executor = asio::get_associated_executor(*waiting);
                asio::post(executor, std::move(*waiting));
            };
            std::unique_lock lk(self->m_mutex);
            if (self->m_sending) {
                self->m_resume = std::move(resume);
                return;
            }
            lk.unlock();
            resume();
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
    }

private:
    static Task<void> send_from(std::shared_ptr<Heartbeats> self, std::uint64_t seconds)
    {
        for (;;) {
            // The outcome does not matter: the next heartbeat comes a minute later anyway.
            if (auto client = co_await self->m_reporter()) (void)co_await send_heartbeat(*client, self->m_session_id, seconds);
            self->m_events->emit("play://tick", json{{"gameId", self->m_game_id}, {"seconds", seconds}});
            std::function<void()> resume;
            {
                std::lock_guard lk(self->m_mutex);
                if (self->m_next) {
                    seconds = *std::exchange(self->m_next, std::nullopt);
                    continue;
                }
                self->m_sending = false;
                resume = std::move(self->m_resume);
            }
            if (resume) resume();
            co_return;
        }
    }

    const std::shared_ptr<shell::EventSink> m_events;
    const RunReporter m_reporter;
    const std::string m_game_id;
    const std::string m_session_id;
    std::mutex m_mutex;
    bool m_sending = false;
    std::optional<std::uint64_t> m_next;
    std::function<void()> m_resume;
};

// How the started program ended, when it ended in failure (a status other than 0, or a
// signal) before any window of the game appeared: {"exitStatus": n} or {"signal": n}.
std::optional<json> start_failure(platform::GameProcess& process)
{
    auto status = process.program_status();
    if (!status || process.showed_a_window()) return std::nullopt;
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) return json{{"exitStatus", WEXITSTATUS(*status)}};
    if (WIFSIGNALED(*status)) return json{{"signal", WTERMSIG(*status)}};
    return std::nullopt;
}

}  // namespace

Task<void> play_session_watcher(WatchedGame game, std::shared_ptr<WatchClock> clock, WatchTimings timings)
{
    using platform::ProcessCheck;
    auto whole_seconds_since = [&clock](WatchClock::Instant since) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock->now() - since).count());
    };
    const auto kill_after = static_cast<std::uint64_t>(timings.kill_after.count());
    const auto heartbeat_every = static_cast<std::uint64_t>(timings.heartbeat.count());
    const auto executor = co_await asio::this_coro::executor;
    auto heartbeats = std::make_shared<Heartbeats>(game.events, game.reporter, game.game_id, game.session_id);

    const WatchClock::Instant start = game.started.value_or(clock->now());
    WatchClock::Instant last_heartbeat = clock->now();
    std::optional<WatchClock::Instant> close_begun;
    std::optional<WatchClock::Instant> stop_step;
    platform::Underway closing, killing;
    bool beaten = false;
    platform::GameProcess& process = *game.process;

    for (;;) {
        // The game lasts as long as any of its processes does: a launcher may end at once
        // and leave the real game behind.
        if (process.check() != ProcessCheck::running) break;

        if (game.stop->load()) {
            if (!close_begun) {
                closing = process.ask_to_close();
                close_begun = clock->now();
                game.events->emit("play://stopping", json{{"gameId", game.game_id}});
            }
            if (!stop_step) {
                // The grace period runs from the close request's end; one the display has
                // not let finish counts as made once its own time is up, so that the forced
                // end never waits for the display.
                if (closing.done() || clock->now() - *close_begun >= timings.close_limit) stop_step = clock->now();
            } else if (whole_seconds_since(*stop_step) >= kill_after && killing.done()) {
                killing = process.kill();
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
            heartbeats->send(executor, seconds);
            if (game.record) game.record->played(seconds);
            beaten = true;
        }
    }

    // A game that ended as it started was not played: its session ends with no play time,
    // and the page hears how it ended.
    const auto failed_start = beaten || close_begun ? std::nullopt : start_failure(process);
    std::uint64_t final_seconds = failed_start ? 0 : whole_seconds_since(start);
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
    // The server hears the session's heartbeats before its end, and the page its ticks.
    co_await heartbeats->all_answered();
    if (auto client = co_await game.reporter()) {
        auto told = co_await end_play_session(*client, game.session_id, final_seconds);
        if (game.record && end_was_heard(told)) game.record->remove();
        else if (game.record) game.record->ended(final_seconds);
    } else if (game.record) {
        game.record->ended(final_seconds);
    }
    json ended{{"gameId", game.game_id}, {"seconds", final_seconds}};
    if (failed_start) ended["startFailure"] = *failed_start;
    game.events->emit("play://ended", ended);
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
