#pragma once
// One fake archive per test program, reset before every test, and the pieces of the
// application state that the session and relay operations use.

#include "api/session.h"
#include "env_guard.h"
#include "fake_server.h"
#include "test_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

// Starts a task on the global executor; the future holds its value (Result has no
// default value, which use_future would need).
template <class T>
std::future<T> spawn_task(Task<T> task)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(
        Executor::global().get(),
        [promise, task = std::move(task)]() mutable -> Task<void> {
            try {
                promise->set_value(co_await std::move(task));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        asio::detached);
    return future;
}

// Runs a task on the global executor and waits for its value.
template <class T>
T await_task(Task<T> task)
{
    return spawn_task(std::move(task)).get();
}

// A keyring in memory that notes whether it was called on one of the executor's threads,
// where its waiting (D-Bus, a desktop prompt) would stall every command.
class ThreadNotingStore : public platform::MemoryCredentialStore {
public:
    platform::CredentialRead read(const platform::CredentialKey& key) override
    {
        note();
        return MemoryCredentialStore::read(key);
    }
    Result<void> write(const platform::CredentialKey& key, const std::string& secret) override
    {
        note();
        return MemoryCredentialStore::write(key, secret);
    }
    Result<platform::CredentialRemoval> remove(const platform::CredentialKey& key) override
    {
        note();
        return MemoryCredentialStore::remove(key);
    }
    int calls() const { return m_calls; }
    int calls_on_executor() const { return m_on_executor; }

private:
    void note()
    {
        ++m_calls;
        if (Executor::global().io().get_executor().running_in_this_thread()) ++m_on_executor;
    }
    std::atomic<int> m_calls{0};
    std::atomic<int> m_on_executor{0};
};

inline void clear_proxy_env(EnvGuard& env)
{
    for (const char* n : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                          "no_proxy", "REQUEST_METHOD", "QUELLMOOR_TEST_CA_FILE"})
        env.set(n, nullptr);
}

class ServerTest : public ::testing::Test {
protected:
    // Started by the first test rather than in SetUpTestSuite: GoogleTest reports
    // the tests of a suite whose set-up failed as skipped, and CTest counts those
    // as no failure, so an archive that cannot start would pass the whole suite.
    void SetUp() override
    {
        if (!s_server) s_server = FakeServer::start().release();
        ASSERT_NE(s_server, nullptr) << "the fake archive did not start";
        s_server->reset();
        clear_proxy_env(env);
    }
    // A fixture built on this one goes on with its own set-up after this one's failed: that
    // asks for the server here, and ends at once, failing the test (the start's failure
    // said why), instead of going on with no server.
    FakeServer& server()
    {
        if (!s_server) throw std::runtime_error("the test has no fake archive: its start failed");
        return *s_server;
    }

    EnvGuard env;
    static inline FakeServer* s_server = nullptr;  // lives for the whole test program
};

// The state pieces of ServerContext, with recording hooks.
struct AppPieces {
    explicit AppPieces(std::filesystem::path cache) : cache_dir(std::move(cache))
    {
        std::filesystem::remove_all(cache_dir);
        std::filesystem::create_directories(cache_dir);
    }

    api::ServerContext context()
    {
        api::SessionHooks hooks;
        hooks.start_realtime = [this](const std::string& url, const std::string& token, api::RealtimeStart mode) {
            std::lock_guard lk(mutex);
            realtime_starts.push_back({url, token, mode});
        };
        hooks.stop_realtime = [this] {
            std::lock_guard lk(mutex);
            ++realtime_stops;
        };
        hooks.wake_downloads = [this] {
            std::lock_guard lk(mutex);
            ++wakes;
        };
        return api::ServerContext{session, online, realtime_running, realtime_connected, cache_dir, events, store, hooks};
    }

    std::optional<StoredSession> stored()
    {
        auto text = store.secret(api::credential_entry());
        if (!text) return std::nullopt;
        auto s = api::read_stored_session(*text);
        return s.ok() ? std::optional<StoredSession>(*s) : std::nullopt;
    }
    std::optional<StoredSession> in_memory() { return *session.read_blocking(); }
    void sign_in_as(const StoredSession& s)
    {
        *session.write_blocking() = s;
        store.put(api::credential_entry(), api::write_stored_session(s));
    }
    std::vector<std::string> event_names()
    {
        std::vector<std::string> out;
        for (auto& [name, payload] : events.events()) out.push_back(name);
        return out;
    }

    struct Start {
        std::string url, token;
        api::RealtimeStart mode;
    };
    SessionLock session;
    std::atomic<bool> online{true};
    std::atomic<bool> realtime_running{false};
    std::atomic<bool> realtime_connected{false};
    std::filesystem::path cache_dir;
    shell::RecordingEventSink events;
    ThreadNotingStore store;
    std::mutex mutex;
    std::vector<Start> realtime_starts;
    int realtime_stops = 0;
    int wakes = 0;
};

// A folder for one test inside the build tree.
inline std::filesystem::path test_dir(const std::string& leaf = {})
{
    auto dir = test_folder();
    if (!leaf.empty()) dir /= leaf;
    return dir;
}

}  // namespace qm::testing
