#pragma once
// The push channel against the fake archive: a channel on test-owned flags, back-off
// waits recorded at their full length and slept a hundredth of it, and the fake
// server's realtime controls and frame log.

#include "realtime/channel.h"
#include "server_fixture.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::testing {

using namespace std::chrono_literals;

// Records every back-off wait and sleeps it shortened; can be held shut so that a test
// acts while a task is inside its wait.
class RecordingWaiter : public realtime::Waiter {
public:
    Task<void> wait(std::chrono::milliseconds duration) override
    {
        {
            std::lock_guard lk(m_mutex);
            m_waits.push_back(duration);
            ++m_waiting;
        }
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (held()) {
            timer.expires_after(2ms);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        timer.expires_after(duration / 100);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        std::lock_guard lk(m_mutex);
        --m_waiting;
    }

    std::vector<std::chrono::milliseconds> waits() const
    {
        std::lock_guard lk(m_mutex);
        return m_waits;
    }
    int waiting() const
    {
        std::lock_guard lk(m_mutex);
        return m_waiting;
    }
    void hold(bool on)
    {
        std::lock_guard lk(m_mutex);
        m_held = on;
    }

private:
    bool held() const
    {
        std::lock_guard lk(m_mutex);
        return m_held;
    }
    mutable std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_waits;
    int m_waiting = 0;
    bool m_held = false;
};

class ChannelTest : public ServerTest {
protected:
    static constexpr std::chrono::milliseconds kPing{300};

    void SetUp() override
    {
        ServerTest::SetUp();
        waiter = std::make_shared<RecordingWaiter>();
        token = server().issue_token("demo");
    }
    void TearDown() override
    {
        // Every task ends at its next look; the server's reset cuts what is still open.
        stop();
    }

    // A channel with shortened pings (and handshake limit, when given).
    std::shared_ptr<realtime::Channel> make_channel(std::chrono::milliseconds handshake_limit = 30s)
    {
        realtime::Channel::Options options;
        options.waiter = waiter;
        options.connector = connector;
        options.timing.ping_period = kPing;
        options.timing.handshake_limit = handshake_limit;
        channel = realtime::Channel::create(running, connected, options);
        return channel;
    }
    void start(const std::string& with_token, api::RealtimeStart mode = api::RealtimeStart::replace)
    {
        channel->start(events, server().url(), with_token, mode);
    }
    // What sign_out and a rejecting session check do.
    void stop()
    {
        running->exchange(false);
        connected->exchange(false);
        if (channel) channel->stopped();
    }

    nlohmann::json frames() { return server().control("GET", "/__control/realtime/log")["frames"]; }
    nlohmann::json open_connections() { return server().control("GET", "/__control/realtime/log")["open"]; }
    void script(const nlohmann::json& steps) { server().control("POST", "/__control/realtime/script", steps); }
    int push(const nlohmann::json& what) { return server().control("POST", "/__control/realtime/push", what)["sent"]; }

    // Frames of one type (and direction), oldest first.
    std::vector<nlohmann::json> frames_of(const std::string& type, const std::string& dir = {})
    {
        std::vector<nlohmann::json> out;
        for (auto& f : frames())
            if (f["type"] == type && (dir.empty() || f["dir"] == dir)) out.push_back(f);
        return out;
    }
    std::vector<std::string> event_names()
    {
        std::vector<std::string> out;
        for (auto& [name, payload] : events->events()) out.push_back(name);
        return out;
    }
    std::size_t count_events(const std::string& name)
    {
        auto names = event_names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }

    std::string token;
    SharedFlag running = make_shared_flag(false);
    SharedFlag connected = make_shared_flag(false);
    std::shared_ptr<shell::RecordingEventSink> events = std::make_shared<shell::RecordingEventSink>();
    std::shared_ptr<RecordingWaiter> waiter;
    std::shared_ptr<realtime::Connector> connector;  // none: the real one
    std::shared_ptr<realtime::Channel> channel;
};

}  // namespace qm::testing
