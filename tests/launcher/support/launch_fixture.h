#pragma once
// The launcher's tests: an application state as start-up builds it, signed in against
// the fake archive, with a sink that lets a test wait for an event, and fakes for the
// machine's processes and the watcher's clock.

#include "launcher/launch.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "platform/credentials.h"
#include "server_fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace qm::testing {

using namespace std::chrono_literals;

// Records events and minimise requests; a test waits for the event it needs.
class WaitingSink final : public shell::EventSink, public shell::WindowControl {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard lk(m_mutex);
        m_events.emplace_back(std::string(event), payload);
        m_times.push_back(std::chrono::steady_clock::now());
        m_changed.notify_all();
    }
    void minimize_window(const std::string& label) override
    {
        std::lock_guard lk(m_mutex);
        m_minimized.push_back(label);
    }

    // The payload of the `nth` event of that name (1-based); fails the test after `limit`,
    // which only a hung watcher reaches.
    nlohmann::json wait_for(const std::string& name, int nth = 1,
                            std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lk(m_mutex);
        nlohmann::json found;
        bool ok = m_changed.wait_for(lk, limit, [&] {
            int seen = 0;
            for (auto& [n, p] : m_events)
                if (n == name && ++seen == nth) {
                    found = p;
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(ok) << "no " << name << " #" << nth;
        return found;
    }
    std::vector<std::pair<std::string, nlohmann::json>> events()
    {
        std::lock_guard lk(m_mutex);
        return m_events;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (auto& [n, p] : events()) out.push_back(n);
        return out;
    }
    // When the first event of that name arrived (the epoch when none did).
    std::chrono::steady_clock::time_point time_of(const std::string& name)
    {
        std::lock_guard lk(m_mutex);
        for (std::size_t i = 0; i < m_events.size(); ++i)
            if (m_events[i].first == name) return m_times[i];
        return {};
    }
    std::vector<std::string> minimized()
    {
        std::lock_guard lk(m_mutex);
        return m_minimized;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, nlohmann::json>> m_events;
    std::vector<std::chrono::steady_clock::time_point> m_times;
    std::vector<std::string> m_minimized;
};

// Time that moves only when the watcher sleeps (or a test moves it).
class FakeClock final : public WatchClock {
public:
    Instant now() override
    {
        std::lock_guard lk(m_mutex);
        return m_now;
    }
    Task<void> sleep(std::chrono::nanoseconds duration) override
    {
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
        advance(duration);
    }
    void advance(std::chrono::nanoseconds d)
    {
        std::lock_guard lk(m_mutex);
        m_now += d;
    }
    std::chrono::nanoseconds elapsed()
    {
        std::lock_guard lk(m_mutex);
        return m_now - Instant{};
    }

private:
    std::mutex m_mutex;
    Instant m_now{};
};

// Holds the watcher at a check until the test opens it (the fixture opens every gate
// at the end, so a failed test does not leave a watcher stuck).
class Gate {
public:
    // Called by the watcher's check: says it has arrived, then waits.
    void pass()
    {
        if (!m_signalled.exchange(true)) m_arrived.set_value();
        m_open_future.wait();
    }
    void wait_until_reached() { m_arrived_future.wait(); }
    void open()
    {
        if (!m_opened.exchange(true)) m_open.set_value();
    }

private:
    std::promise<void> m_open;
    std::shared_future<void> m_open_future = m_open.get_future().share();
    std::promise<void> m_arrived;
    std::shared_future<void> m_arrived_future = m_arrived.get_future().share();
    std::atomic<bool> m_signalled{false};
    std::atomic<bool> m_opened{false};
};

// One game the fake starts: its state is what the test says, and it remembers what was
// asked of it.
struct FakeGame {
    std::mutex mutex;
    // Asked at every check; answers running until told otherwise.
    std::function<platform::ProcessCheck()> on_check;
    bool exits_when_asked = true;  // false: ignores the close request
    // When set, the close request never finishes until the gate opens: a window half made,
    // a display that stops answering.
    std::shared_ptr<Gate> close_hangs;
    // How the started program itself ended (a wait status), told once the game has exited.
    int status = 0;
    bool window = false;  // a window of it was seen
    // Its keeper's name, as a game started with an end note has one; none: the game has none.
    std::optional<platform::KeeperName> keeper;
    bool exited = false;
    int closes = 0;
    int kills = 0;
    std::vector<std::chrono::nanoseconds> kill_times;  // on the fake clock, when there is one
    FakeClock* clock = nullptr;
};

class FakeGameProcess final : public platform::GameProcess {
public:
    explicit FakeGameProcess(std::shared_ptr<FakeGame> game) : m_game(std::move(game)) {}
    int pid() const override { return 4242; }
    std::optional<platform::KeeperName> keeper() const override
    {
        std::lock_guard lk(m_game->mutex);
        return m_game->keeper;
    }
    platform::ProcessCheck check() override
    {
        std::function<platform::ProcessCheck()> hook;
        {
            std::lock_guard lk(m_game->mutex);
            if (m_game->exited) return platform::ProcessCheck::exited;
            hook = m_game->on_check;
        }
        auto state = hook ? hook() : platform::ProcessCheck::running;
        std::lock_guard lk(m_game->mutex);
        if (state == platform::ProcessCheck::exited) m_game->exited = true;
        return state;
    }
    platform::Underway ask_to_close() override
    {
        std::shared_ptr<Gate> hangs;
        {
            std::lock_guard lk(m_game->mutex);
            ++m_game->closes;
            hangs = m_game->close_hangs;
            if (!hangs && m_game->exits_when_asked) m_game->exited = true;
        }
        if (hangs) return platform::Underway::begin([hangs] { hangs->pass(); });
        return {};
    }
    platform::Underway kill() override
    {
        std::lock_guard lk(m_game->mutex);
        ++m_game->kills;
        if (m_game->clock) m_game->kill_times.push_back(m_game->clock->elapsed());
        m_game->exited = true;
        m_game->status = W_EXITCODE(0, SIGKILL);
        return {};
    }
    std::optional<int> program_status() override
    {
        std::lock_guard lk(m_game->mutex);
        return m_game->exited ? std::optional<int>(m_game->status) : std::nullopt;
    }
    bool showed_a_window() override
    {
        std::lock_guard lk(m_game->mutex);
        return m_game->window;
    }

private:
    std::shared_ptr<FakeGame> m_game;
};

// Hands out `next` at the start of a game, or fails with `start_error`.
class FakeProcesses final : public platform::Processes {
public:
    Result<std::unique_ptr<platform::GameProcess>> start_game(const platform::ProcessSpec& game,
                                                              platform::GameStop stop) override
    {
        if (on_start) on_start();
        std::lock_guard lk(mutex);
        started.push_back(game);
        stops.push_back(std::move(stop));
        if (start_error) return AppError::message(*start_error);
        return std::unique_ptr<platform::GameProcess>(std::make_unique<FakeGameProcess>(next));
    }
    // One of `keepers` by its name; a game whose keeper has ended is no longer there.
    Result<std::unique_ptr<platform::GameProcess>> find_game(const platform::KeeperName& keeper,
                                                             const std::filesystem::path& end_note,
                                                             platform::GameStop stop) override
    {
        std::lock_guard lk(mutex);
        found_notes.push_back(end_note);
        stops.push_back(stop);
        for (const auto& [name, game] : keepers)
            if (name == keeper) return std::unique_ptr<platform::GameProcess>(std::make_unique<FakeGameProcess>(game));
        return AppError::message("The game's keeper has ended");
    }
    Result<int> run_to_end(const platform::ProcessSpec& helper, std::chrono::milliseconds) override
    {
        if (on_helper) on_helper(helper);
        std::function<Result<int>(const platform::ProcessSpec&)> answer;
        {
            std::lock_guard lk(mutex);
            helpers.push_back(helper);
            if (!helper_answer) return helper_status;
            answer = helper_answer;
        }
        return answer(helper);
    }

    std::mutex mutex;
    std::function<void()> on_start;  // called as the game is started, before anything else
    std::function<void(const platform::ProcessSpec&)> on_helper;  // called as a helper runs
    std::shared_ptr<FakeGame> next = std::make_shared<FakeGame>();
    std::optional<std::string> start_error;
    int helper_status = 0;
    // When set, answers each helper in place of helper_status.
    std::function<Result<int>(const platform::ProcessSpec&)> helper_answer;
    std::vector<platform::ProcessSpec> started;
    std::vector<platform::GameStop> stops;
    // The games a client before this one left running, by their keepers' names.
    std::vector<std::pair<platform::KeeperName, std::shared_ptr<FakeGame>>> keepers;
    std::vector<std::filesystem::path> found_notes;
    std::vector<platform::ProcessSpec> helpers;
};

// A launch request as the page sends it.
inline LaunchRequest request(std::string game_id, std::optional<std::string> executable_override = std::nullopt,
                             std::optional<std::string> args = std::nullopt,
                             std::optional<std::string> working_dir = std::nullopt)
{
    LaunchRequest r;
    r.game_id = std::move(game_id);
    r.executable_override = std::move(executable_override);
    r.args = std::move(args);
    r.working_dir = std::move(working_dir);
    return r;
}

class LaunchTest : public ServerTest {
public:
    void SetUp() override
    {
        ServerTest::SetUp();
        dir = test_dir();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "games");
        env.set("WINEPREFIX", nullptr);
        platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
        sink = std::make_shared<WaitingSink>();
        state = setup_state_in(dir / "data", sink, RunnerStart::held_back);
    }

    void TearDown() override
    {
        for (auto& g : gates) g->open();
        platform::set_credential_store(nullptr);
        platform::set_processes(nullptr);
    }

    std::string sign_in(const std::string& username = "demo")
    {
        std::string token = server().issue_token(username);
        *state->session->write_blocking() = StoredSession{server().url(), token, username, "user", std::nullopt};
        return token;
    }

    // Registers a game whose folder holds `files` (name -> content; executable when the
    // name ends in ".sh" or the content starts with "#!").
    InstalledGame install(const std::string& game_id, const std::string& title,
                          const std::map<std::string, std::string>& files, std::optional<std::string> executable)
    {
        auto folder = dir / "games" / title;
        std::filesystem::create_directories(folder);
        for (const auto& [name, content] : files) {
            auto p = folder / name;
            std::filesystem::create_directories(p.parent_path());
            auto written = write_file_atomic(p, content);
            EXPECT_TRUE(written.ok());
            if (content.rfind("#!", 0) == 0)
                std::filesystem::permissions(p, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        }
        InstalledGame game{game_id, title, folder, std::nullopt, 0, "2024-03-01T09:30:00+00:00", std::nullopt};
        if (executable) game.executable = folder / *executable;
        state->registry->games.write_blocking()->insert_or_assign(game_id, game);
        return game;
    }

    LaunchEnv launch_env(std::shared_ptr<platform::Processes> processes, std::shared_ptr<WatchClock> clock,
                         WatchTimings timings = {})
    {
        return LaunchEnv{*state->registry, *state->session, state->settings, state->launcher, state->data_dir, sink,
                         [this] { sink->minimize_window("main"); }, std::move(processes), std::move(clock), timings,
                         state->state_files};
    }

    Result<RunningGame> launch(LaunchEnv launch_env, LaunchRequest request)
    {
        return await_task(launch_game(std::move(launch_env), std::move(request)));
    }

    // A command through the table, as the page calls it.
    shell::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object())
    {
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        auto future = promise->get_future();
        shell::CommandCall c{name, std::move(args),
                             shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
        EXPECT_TRUE(dispatch_command(c, state, sink, {.window = sink, .web_view = nullptr})) << name;
        return future.get();
    }

    // The requests the client sent to a path below /api, in order.
    std::vector<nlohmann::json> sent(const std::string& method, const std::string& path)
    {
        std::vector<nlohmann::json> out;
        for (auto& r : server().requests())
            if (r["method"] == method && r["path"] == "/api" + path) out.push_back(r);
        return out;
    }
    std::vector<nlohmann::json> sent_prefix(const std::string& prefix)
    {
        std::vector<nlohmann::json> out;
        for (auto& r : server().requests())
            if (r["path"].get<std::string>().rfind("/api" + prefix, 0) == 0) out.push_back(r);
        return out;
    }

    bool recorded()
    {
        return !state->launcher->running.read_blocking()->empty() || !state->launcher->stop_flags.read_blocking()->empty();
    }

    std::shared_ptr<Gate> gate()
    {
        gates.push_back(std::make_shared<Gate>());
        return gates.back();
    }

    std::vector<std::shared_ptr<Gate>> gates;
    std::filesystem::path dir;
    std::shared_ptr<WaitingSink> sink;
    std::shared_ptr<AppState> state;
};

inline nlohmann::json body_of(const nlohmann::json& request)
{
    return nlohmann::json::parse(request["body"].get<std::string>());
}

}  // namespace qm::testing
