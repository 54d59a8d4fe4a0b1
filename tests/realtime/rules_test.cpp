// The channel's rules without a network: its address, header, messages, timing and the
// one transition function of its task.
#include "realtime/channel.h"
#include "realtime/transport.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::realtime;
using namespace std::chrono_literals;

// Tests the rules of the push channel as plain functions: building and parsing its address, the
// authorization value, reading a message, the timing values and the state transitions. No
// connection is opened. The transition tests hand a ChannelProgress, a state together with its
// current wait, from one call to the next. It goes from checking through connecting, and open if
// the attempt succeeds, to after_attempt, waiting and back to checking.
TEST(RealtimeAddress, turns_the_stored_address_into_the_channel_address)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://archive.example", "wss://archive.example/api/realtime"},
        {"https://archive.example///", "wss://archive.example/api/realtime"},
        {"https://archive.example:8443/base/", "wss://archive.example:8443/base/api/realtime"},
        {"http://127.0.0.1:8787", "ws://127.0.0.1:8787/api/realtime"},
        {"archive.example", "wss://archive.example/api/realtime"},
        // Letter case counts: this is not "https://", so the whole text goes behind "wss://".
        {"HTTPS://archive.example", "wss://HTTPS://archive.example/api/realtime"},
        {" https://a", "wss:// https://a/api/realtime"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(realtime_address(in), out) << in;
}

TEST(RealtimeAddress, parses_only_absolute_websocket_addresses_with_a_host)
{
    auto t = parse_ws_address("wss://archive.example/api/realtime");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->tls);
    EXPECT_EQ(t->host, "archive.example");
    EXPECT_EQ(t->port, 443);
    EXPECT_EQ(t->host_header, "archive.example");
    EXPECT_EQ(t->resource, "/api/realtime");

    // The user part is left out of the host. An IPv6 host loses its brackets in host but keeps
    // them in host_header, which also names the port when it is not the default. An empty path
    // becomes "/" in front of the query.
    t = parse_ws_address("ws://user:pw@[::1]:8080?x=1");
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->tls);
    EXPECT_EQ(t->host, "::1");
    EXPECT_EQ(t->port, 8080);
    EXPECT_EQ(t->host_header, "[::1]:8080");
    EXPECT_EQ(t->resource, "/?x=1");
    EXPECT_EQ(parse_ws_address("ws://h")->port, 80);

    // A port must be all digits and lie between 1 and 65535. Spaces and line breaks are refused
    // because the resource goes into the request text, where a CR LF would begin another header
    // line.
    for (const char* bad : {"wss:///api/realtime", "wss://", "https://a/api/realtime", "wss://a:0/", "wss://a:70000/",
                            "wss://a:80x/", "wss://a b/", "wss://a/\r\nX: y", "wss://[::1/"})
        EXPECT_FALSE(parse_ws_address(bad)) << bad;
}

TEST(RealtimeHeader, refuses_a_token_that_is_no_header_value)
{
    EXPECT_EQ(authorization_value("qmt_abc"), "Bearer qmt_abc");
    // Tab and bytes above 0x7f are allowed in a header value; other control characters and DEL are
    // not.
    EXPECT_EQ(authorization_value("a\tb c"), "Bearer a\tb c");
    EXPECT_EQ(authorization_value("\xc3\xbc"), "Bearer \xc3\xbc");
    for (const char* bad : {"a\r\nX-Evil: 1", "a\nb", "a\x7f", "\x1b"}) EXPECT_FALSE(authorization_value(bad)) << bad;
    // The length of 3 keeps the NUL and the b; without it the token would be a plain "a" and pass.
    EXPECT_FALSE(authorization_value(std::string("a\0b", 3)));
}

TEST(RealtimeMessages, passes_one_json_value_with_keys_in_byte_order)
{
    EXPECT_EQ(parse_message("42"), json(42));
    EXPECT_EQ(parse_message(" \t{\"type\":\"presence\"}\r\n"), (json{{"type", "presence"}}));
    auto object = parse_message(R"({"zeta":1,"Alpha":{"b":2,"a":1},"type":"notification"})");
    ASSERT_TRUE(object);
    // Keys are sorted by byte at each level, so upper-case "Alpha" precedes "type", whatever order
    // the sender used.
    EXPECT_EQ(object->dump(), R"({"Alpha":{"a":1,"b":2},"type":"notification","zeta":1})");
    for (const char* dropped : {"hello", "", "   ", "{} {}", "42 x", "{\"a\":", "\xEF\xBB\xBF{}", "'x'", "NaN"})
        EXPECT_FALSE(parse_message(dropped)) << dropped;
    EXPECT_FALSE(parse_message(std::string("{}\0{}", 5))) << "a NUL is not the end of the message";
    // Emitting a value recurses: a message nested this deep would end the process there.
    EXPECT_FALSE(parse_message(std::string(100'000, '[') + std::string(100'000, ']')));
}

TEST(RealtimeTiming, holds_the_channel_values)
{
    Timing t;
    EXPECT_EQ(t.first_backoff, 2s);
    EXPECT_EQ(t.max_backoff, 60s);
    EXPECT_EQ(t.ping_period, 20s);
    EXPECT_EQ(t.handshake_limit, 30s);
    EXPECT_EQ(kPingText, R"({"type":"ping"})");
    // The exact size shows that no terminating NUL is counted as part of the text.
    EXPECT_EQ(kPingText.size(), 15u);
}

namespace {

// Runs one attempt through the transition function and answers the wait that follows it.
ChannelProgress attempt(const Timing& t, ChannelProgress p, bool opens)
{
    // The progress passed in must be in the checking state, where wanted starts an attempt. The
    // same input after the attempt leads to waiting instead.
    p = transition(t, p, ChannelInput::wanted);
    EXPECT_EQ(p.state, ChannelState::connecting);
    if (opens) {
        p = transition(t, p, ChannelInput::opened);
        EXPECT_EQ(p.state, ChannelState::open);
        p = transition(t, p, ChannelInput::connection_ended);
    } else {
        p = transition(t, p, ChannelInput::attempt_failed);
    }
    EXPECT_EQ(p.state, ChannelState::after_attempt);
    p = transition(t, p, ChannelInput::wanted);
    EXPECT_EQ(p.state, ChannelState::waiting);
    return p;
}

}  // namespace

TEST(RealtimeTransitions, double_the_wait_before_it_and_reset_it_after_a_connection)
{
    Timing t;
    // "x" fails before a connection opens, "o" opens a connection that then ends.
    const std::pair<const char*, std::vector<std::chrono::seconds>> cases[] = {
        {"xxxxxxx", {4s, 8s, 16s, 32s, 60s, 60s, 60s}},
        {"ooo", {2s, 2s, 2s}},
        {"xxoxo", {4s, 8s, 2s, 4s, 2s}},
    };
    for (const auto& [attempts, expected] : cases) {
        ChannelProgress p{ChannelState::checking, t.first_backoff};
        std::vector<std::chrono::seconds> waits;
        for (const char* a = attempts; *a; ++a) {
            p = attempt(t, p, *a == 'o');
            waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(p.backoff));
            // Going back to checking keeps the wait in p, which the next attempt doubles or
            // resets.
            p = transition(t, p, ChannelInput::wait_over);
            EXPECT_EQ(p.state, ChannelState::checking);
        }
        EXPECT_EQ(waits, expected) << attempts;
    }
}

TEST(RealtimeTransitions, end_only_at_a_look_and_ignore_inputs_of_other_states)
{
    Timing t;
    ChannelProgress start{ChannelState::checking, t.first_backoff};
    EXPECT_EQ(transition(t, start, ChannelInput::unwanted).state, ChannelState::ended);

    ChannelProgress after{ChannelState::after_attempt, 8s};
    EXPECT_EQ(transition(t, after, ChannelInput::unwanted).state, ChannelState::ended);

    // Neither a wait nor a connection ends on its own account.
    for (auto state : {ChannelState::connecting, ChannelState::open, ChannelState::waiting, ChannelState::ended}) {
        // 8 s is neither the first nor the longest wait, so a reset, a doubling or a cap would
        // show in the check below.
        ChannelProgress p{state, 8s};
        auto q = transition(t, p, ChannelInput::unwanted);
        EXPECT_EQ(q.state, state);
        EXPECT_EQ(q.backoff, 8s);
    }
    ChannelProgress waiting{ChannelState::waiting, 8s};
    EXPECT_EQ(transition(t, waiting, ChannelInput::opened).state, ChannelState::waiting);
}
