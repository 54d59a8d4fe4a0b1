// The push channel against the fake archive's WebSocket: back-off, pings, messages,
// stopping, the handshake limit and the restart races.
#include "channel_fixture.h"

#include "realtime/transport.h"

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;
using ::testing::ElementsAre;

namespace {

using Clock = std::chrono::steady_clock;

// The real connector, with the client's own clock read where the channel opens a
// connection and sends its pings: the pings' spacing is seen as the channel made it,
// whatever the server's loop was doing.
class ClockedConnector : public realtime::Connector {
public:
    struct Ping {
        Clock::time_point sent;
        Clock::time_point due;  // the deadline of the wait that ran out before it
    };

    // Passes the call on to the real connector and wraps what comes back, so the channel runs over
    // a real connection while its calls are noted.
    Task<Result<std::unique_ptr<realtime::Connection>>> connect(std::string address, std::string authorization,
                                                                std::chrono::milliseconds limit) override
    {
        auto opened = co_await m_real->connect(std::move(address), std::move(authorization), limit);
        // A failed attempt goes back untouched and leaves no opening time behind.
        if (!opened.ok()) co_return opened;
        {
            std::lock_guard lk(m_mutex);
            // Only the first opening is kept. A reconnect would otherwise move the point from
            // which the first ping is measured.
            if (!m_opened) m_opened = Clock::now();
        }
        // The wrapper refers back to this connector without owning it, so the connector has to
        // outlive every connection it hands out.
        co_return std::unique_ptr<realtime::Connection>(new Clocked(std::move(opened).value(), *this));
    }

    std::optional<Clock::time_point> opened() const
    {
        std::lock_guard lk(m_mutex);
        return m_opened;
    }
    // Returns a copy made under the lock, so a test can walk through it while the channel goes on
    // adding pings.
    std::vector<Ping> pings() const
    {
        std::lock_guard lk(m_mutex);
        return m_pings;
    }

private:
    class Clocked : public realtime::Connection {
    public:
        Clocked(std::unique_ptr<realtime::Connection> real, ClockedConnector& owner)
            : m_real(std::move(real)), m_owner(owner)
        {
        }
        Task<std::optional<realtime::Incoming>> receive_until(Clock::time_point deadline) override
        {
            // Kept for the next send_ping(), which files it as that ping's due time. This relies
            // on the channel waiting and then pinging in turn on one connection, which is also why
            // no lock is taken here.
            m_deadline = deadline;
            co_return co_await m_real->receive_until(deadline);
        }
        Task<bool> send_ping() override
        {
            {
                // The lock ends with this block, before the co_await: a coroutine may resume on
                // another thread, and a mutex has to be unlocked by the thread that locked it. The
                // time is taken before the send, so a slow write does not count.
                std::lock_guard lk(m_owner.m_mutex);
                m_owner.m_pings.push_back({Clock::now(), m_deadline});
            }
            co_return co_await m_real->send_ping();
        }
        Task<bool> send_text(std::string text) override { co_return co_await m_real->send_text(std::move(text)); }
        Task<bool> flush() override { co_return co_await m_real->flush(); }
        Task<void> close() override { co_await m_real->close(); }

    private:
        std::unique_ptr<realtime::Connection> m_real;
        ClockedConnector& m_owner;
        // Stays at the clock's epoch until the first wait. A ping sent without any wait before it
        // would thus show a due time before the opening and fail the test's check.
        Clock::time_point m_deadline{};
    };

    const std::shared_ptr<realtime::Connector> m_real = realtime::websocket_connector();
    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_opened;
    std::vector<Ping> m_pings;
};

// The channel keeps retrying until it is stopped, so there may be more waits than a test wants to
// compare. With fewer than n the result is simply shorter, and the comparison fails without
// reading past the end.
std::vector<std::chrono::milliseconds> first(const std::vector<std::chrono::milliseconds>& waits, std::size_t n)
{
    return {waits.begin(), waits.begin() + static_cast<std::ptrdiff_t>(std::min(n, waits.size()))};
}

}  // namespace

TEST_F(ChannelTest, refused_handshakes_wait_four_eight_sixteen_and_never_report_a_connection)
{
    make_channel();
    start("not-a-token");
    // The event comes before the wait that follows it, so the fourth one means that the three
    // waits between the attempts have been recorded.
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://disconnected") >= 4; }));
    stop();

    EXPECT_THAT(first(waiter->waits(), 3), ElementsAre(4s, 8s, 16s));
    auto refused = frames_of("refused");
    EXPECT_GE(refused.size(), 4u);
    for (auto& f : refused) EXPECT_EQ(f["status"], 401);
    EXPECT_EQ(count_events("realtime://connected"), 0u);
    EXPECT_FALSE(connected->load());
}

TEST_F(ChannelTest, a_connection_that_opened_is_followed_by_two_seconds_and_the_next_failure_by_four)
{
    // Four handshakes follow from this: two that open and are closed, each followed by 2s, one
    // refused with 503, followed by 4s, and a last one that stays open. An entry without "times"
    // counts once.
    script(json::array({{{"action", "close"}, {"times", 2}}, {{"action", "refuse"}, {"status", 503}}}));
    make_channel();
    start(token);
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://connected") == 3; }));

    EXPECT_THAT(waiter->waits(), ElementsAre(2s, 2s, 4s));
    EXPECT_THAT(event_names(), ElementsAre("realtime://connected", "realtime://disconnected", "realtime://connected",
                                           "realtime://disconnected", "realtime://disconnected",
                                           "realtime://connected"));
    // Both events carry no payload; their names say everything.
    for (const auto& [name, payload] : events->events()) EXPECT_TRUE(payload.is_null()) << name;
    EXPECT_EQ(frames_of("handshake").size(), 4u);
}

TEST_F(ChannelTest, is_not_connected_while_it_waits)
{
    script({{"action", "close"}});
    // Held before the start, so the channel cannot slip through its wait before the test has
    // looked at the state in between.
    waiter->hold(true);
    make_channel();
    start(token);
    ASSERT_TRUE(wait_until([&] { return waiter->waiting() == 1; }));
    EXPECT_FALSE(connected->load());
    EXPECT_EQ(event_names().back(), "realtime://disconnected");
    waiter->hold(false);
    ASSERT_TRUE(wait_until([&] { return connected->load(); }));
}

TEST_F(ChannelTest, sends_only_its_header_then_an_empty_ping_and_the_ping_text_one_period_after_opening)
{
    auto clocked = std::make_shared<ClockedConnector>();
    // Has to be in place before make_channel(), or the channel would run without the recording
    // wrapper.
    connector = clocked;
    make_channel();
    start(token);
    // The directions are the server's: "in" is what the client sent. Two texts mean that two
    // complete pairs have arrived.
    ASSERT_TRUE(wait_until([&] { return frames_of("text", "in").size() >= 2; }));

    auto handshake = frames_of("handshake").at(0);
    const json& headers = handshake["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer " + token);
    EXPECT_EQ(handshake["url"], "/api/realtime");
    // Headers that a WebSocket library might add on its own must not show up in the handshake.
    for (const char* absent : {"user-agent", "origin", "sec-websocket-protocol", "sec-websocket-extensions", "cookie"})
        EXPECT_FALSE(headers.contains(absent)) << absent;
    EXPECT_EQ(headers["sec-websocket-version"], "13");

    // Only pings and ping texts go out, in pairs.
    std::vector<json> sent;
    // The handshake and the Close are left out so that the pairs start at index 0.
    for (auto& f : frames())
        if (f["dir"] == "in" && f["type"] != "handshake" && f["type"] != "close") sent.push_back(f);
    ASSERT_GE(sent.size(), 4u);
    // Stopping at i + 1 skips a last ping whose text had not arrived yet when the frames were
    // fetched.
    for (std::size_t i = 0; i + 1 < sent.size(); i += 2) {
        EXPECT_EQ(sent[i]["type"], "ping");
        EXPECT_EQ(sent[i]["length"], 0);
        EXPECT_EQ(sent[i + 1]["type"], "text");
        EXPECT_EQ(sent[i + 1]["data"], R"({"type":"ping"})");
    }
    // On the client's clock: the first ping a whole period after the connection opened,
    // each after its wait ran out, and each wait a whole period past the one before.
    ASSERT_TRUE(clocked->opened());
    auto pings = clocked->pings();
    ASSERT_GE(pings.size(), 2u);
    // These are lower bounds only, since a busy machine can delay a ping but never send it early.
    EXPECT_GE(pings[0].sent - *clocked->opened(), kPing) << "the first ping went out before a whole period";
    // A late send could hide a deadline that was set too short, so the deadline itself is checked
    // as well.
    EXPECT_GE(pings[0].due - *clocked->opened(), kPing);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        EXPECT_GE(pings[i].sent, pings[i].due) << "ping " << i << " went out before its wait ran out";
        if (i > 0) {
            // Compares deadlines, not send times. With deadlines at 1 and 2 periods, and the first
            // ping sent late at 1.3, the sends lie only 0.7 apart although the spacing is right.
            EXPECT_GE(pings[i].due - pings[i - 1].due, kPing) << "ping " << i << " came right behind the one before";
        }
    }
}

TEST_F(ChannelTest, passes_json_texts_drops_the_rest_and_answers_a_server_ping)
{
    make_channel();
    start(token);
    // The client's flag alone is not enough: the server must also list the connection before it
    // has somewhere to push to.
    ASSERT_TRUE(wait_until([&] { return connected->load() && open_connections().size() == 1; }));

    push({{"message", {{"type", "presence"}, {"userId", "u-ruth"}, {"at", 1}}}});
    push({{"text", "42"}});
    push({{"text", "hello"}});
    push({{"binary", "AAEC"}});
    push({{"text", R"({"b":1,"a":[2,{"d":1,"c":0}]})"}});
    server().control("POST", "/__control/realtime/ping", {{"data", "abc"}});
    push({{"message", "done"}});
    // Six messages are pushed and four get through; "hello" is no JSON and the binary one is no
    // text. "done" goes last, so once it has arrived the others have been dealt with.
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://event") == 4; }));

    std::vector<json> payloads;
    for (auto& [name, payload] : events->events())
        if (name == "realtime://event") payloads.push_back(payload);
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[0], (json{{"at", 1}, {"type", "presence"}, {"userId", "u-ruth"}}));
    EXPECT_EQ(payloads[1], json(42));
    // Compared as text: nlohmann::json keeps the keys of an object sorted, at every level, so the
    // payload comes out as a, b although it was sent as b, a.
    EXPECT_EQ(payloads[2].dump(), R"({"a":[2,{"c":0,"d":1}],"b":1})");
    EXPECT_EQ(payloads[3], json("done"));

    // The Pong is recorded by the server, on its own time, so the events having arrived does not
    // mean that it is there yet.
    ASSERT_TRUE(wait_until([&] { return !frames_of("pong", "in").empty(); }));
    auto pong = frames_of("pong", "in").at(0);
    EXPECT_EQ(pong["data"], "YWJj");  // "abc", the Ping's own payload
    EXPECT_TRUE(connected->load());
    EXPECT_EQ(count_events("realtime://disconnected"), 0u);
}

TEST_F(ChannelTest, a_stop_closes_at_the_next_tick_with_an_empty_close_and_no_disconnected_event)
{
    make_channel();
    start(token);
    ASSERT_TRUE(wait_until([&] { return connected->load() && open_connections().size() == 1; }));
    stop();
    // The channel notices a stop only when its current wait runs out, so the limit allows for
    // several periods and some slack.
    ASSERT_TRUE(wait_until([&] { return !frames_of("close").empty(); }, 3 * kPing + 2s));

    auto close = frames_of("close").at(0);
    // 1005 never travels in a frame; it is what a receiver reports for a Close that carried no
    // status code.
    EXPECT_EQ(close["code"], 1005) << "the Close frame carried a status code";
    // The tick's pings still went out, right before the Close.
    auto all = frames();
    std::vector<std::string> tail;
    for (auto& f : all)
        if (f["dir"] == "in") tail.push_back(f["type"]);
    // Guards the step back of three from the end just below.
    ASSERT_GE(tail.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(tail.end() - 3, tail.end()), ElementsAre("ping", "text", "close"));

    // Gives a wrong disconnected event or a reconnect the time to show before the checks that
    // nothing came.
    std::this_thread::sleep_for(100ms);
    EXPECT_THAT(event_names(), ElementsAre("realtime://connected"));
    EXPECT_FALSE(connected->load());
    EXPECT_TRUE(open_connections().empty());
    EXPECT_EQ(frames_of("handshake").size(), 1u) << "a stopped channel reconnected";
}

TEST_F(ChannelTest, a_handshake_that_never_completes_fails_the_attempt_at_the_limit)
{
    script({{"action", "stall"}});
    make_channel(400ms);
    auto began = std::chrono::steady_clock::now();
    start(token);
    // The stall applies to one handshake only, so the attempt after the wait opens.
    ASSERT_TRUE(wait_until([&] { return connected->load(); }));
    auto took = std::chrono::steady_clock::now() - began;

    EXPECT_GE(took, 400ms);
    // Running into the limit counts as a failure to open, so 4s follows and not the 2s that come
    // after a connection that had been open.
    EXPECT_THAT(waiter->waits(), ElementsAre(4s));
    EXPECT_THAT(event_names(), ElementsAre("realtime://disconnected", "realtime://connected"));
}

TEST_F(ChannelTest, a_sign_in_within_the_wait_leaves_one_channel_with_the_new_token)
{
    make_channel();
    start(token);
    ASSERT_TRUE(wait_until([&] { return connected->load(); }));

    // The old member's connection ends; its task sits in the wait.
    waiter->hold(true);
    // The waiter is already held at this point. Otherwise the old task could have reconnected
    // before the sign-out below.
    server().control("POST", "/__control/realtime/close", {{"code", 1001}});
    ASSERT_TRUE(wait_until([&] { return waiter->waiting() == 1; }));
    stop();  // sign-out
    std::string next = server().issue_token("ruth");
    start(next);  // sign-in as another member before the old task has looked again
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://connected") == 2; }));
    // The new channel has reported its connection by now, so any event after this could only be a
    // stray one, such as the old task's.
    events->clear();
    waiter->hold(false);
    ASSERT_TRUE(wait_until([&] { return waiter->waiting() == 0; }));
    // Longer than one ping period, so an old task that wrongly carried on would have connected or
    // reported something by the time of the checks.
    std::this_thread::sleep_for(kPing + 100ms);

    auto open = open_connections();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["token"], next);
    EXPECT_EQ(open[0]["username"], "ruth");
    EXPECT_EQ(frames_of("handshake").size(), 2u) << "the old task connected again";
    EXPECT_TRUE(connected->load());
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(channel->generation(), 3u);  // two starts and the stop between them
}

TEST_F(ChannelTest, a_sign_in_as_another_member_replaces_the_running_channel)
{
    make_channel();
    start(token);
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://connected") == 1; }));

    // A session check leaves a running channel alone, whatever token it carries.
    start("someone-else", api::RealtimeStart::if_not_running);
    // Even replace leaves the channel alone when the token is the one it already runs with. The
    // generation still being 1 shows that neither call started anything.
    start(token, api::RealtimeStart::replace);
    EXPECT_EQ(channel->generation(), 1u);

    std::string next = server().issue_token("ruth");
    start(next, api::RealtimeStart::replace);
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://connected") == 2; }));
    // Until the old task's next look its connection may still be open; nothing of it shows.
    push({{"username", "demo"}, {"message", {{"type", "notification"}, {"for", "demo"}}}});
    push({{"username", "ruth"}, {"message", {{"type", "notification"}, {"for", "ruth"}}}});
    // The old connection goes at its own next tick, not at the moment of the replacement, hence
    // the longer limit.
    ASSERT_TRUE(wait_until([&] { return frames_of("close").size() == 1; }, 3 * kPing + 2s));
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://event") == 1; }));
    std::this_thread::sleep_for(100ms);

    auto open = open_connections();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["token"], next);
    std::vector<json> messages;
    for (auto& [name, payload] : events->events())
        if (name == "realtime://event") messages.push_back(payload);
    EXPECT_THAT(messages, ElementsAre(json{{"for", "ruth"}, {"type", "notification"}}));
    EXPECT_EQ(count_events("realtime://connected"), 2u);
    EXPECT_EQ(count_events("realtime://disconnected"), 0u);
    // The old task ends after the new one has connected. It must not clear the flag, which by then
    // speaks for the new connection.
    EXPECT_TRUE(connected->load());
    auto closes = frames_of("close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["code"], 1005);
}

TEST_F(ChannelTest, rides_out_an_outage_with_the_back_off_and_connects_again)
{
    make_channel();
    start(token);
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://connected") == 1; }));
    // The outage lasts two handshakes rather than a span of time: how many attempts fit
    // in a span depends on how busy the machine is.
    script({{"action", "refuse"}, {"status", 503}, {"times", 2}});
    // The refusals are scripted before the drop, so the very first attempt to reconnect already
    // meets them.
    server().control("POST", "/__control/realtime/close", {{"drop", true}});
    ASSERT_TRUE(wait_until([&] { return count_events("realtime://connected") == 2; }));

    // Two seconds after the connection that had been open, then doubling per failure.
    EXPECT_THAT(waiter->waits(), ElementsAre(2s, 4s, 8s));
    // One for the dropped connection and one for each of the two refused handshakes.
    EXPECT_EQ(count_events("realtime://disconnected"), 3u);
    EXPECT_TRUE(connected->load());
}
