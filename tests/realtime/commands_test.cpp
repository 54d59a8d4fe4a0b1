// The push channel as the session commands start and stop it.
#include "channel_fixture.h"
#include "command_fixture.h"

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

// Follows one push channel through sign-in, a session check and sign-out. The commands run through
// the fixture's call, and two records are then compared: the events the page received, counted by
// name, and the test server's log of frames, where handshakes are counted. Both grow while the
// channel runs, so the test waits for an arrival before it asserts an exact number.
class RealtimeCommands : public CommandTest {
protected:
    std::size_t count(const std::string& event)
    {
        std::size_t n = 0;
        for (auto& [name, payload] : events->events()) n += name == event;
        return n;
    }
    std::size_t handshakes()
    {
        json log = server().control("GET", "/__control/realtime/log");
        std::size_t n = 0;
        for (auto& f : log["frames"]) n += f["type"] == "handshake";
        return n;
    }
};

}  // namespace

TEST_F(RealtimeCommands, sign_in_opens_the_channel_a_session_check_keeps_it_and_sign_out_silences_it)
{
    EXPECT_EQ(call("realtime_connected").value, false);
    auto signed_in = call("sign_in", {{"username", "demo"}, {"password", "demo"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.value;
    ASSERT_TRUE(wait_until([&] { return count("realtime://connected") == 1; }));
    EXPECT_EQ(call("realtime_connected").value, true);

    auto checked = call("verify_session");
    ASSERT_TRUE(checked.ok) << checked.value;
    server().control("POST", "/__control/realtime/push", {{"message", {{"type", "activity"}}}});
    ASSERT_TRUE(wait_until([&] { return count("realtime://event") == 1; }));
    // Counted at the server, because one delivered event would not rule out a second connection
    // that has yet to deliver its copy.
    EXPECT_EQ(handshakes(), 1u) << "the session check started a second channel";

    ASSERT_TRUE(call("sign_out").ok);
    EXPECT_EQ(call("realtime_connected").value, false);
    server().control("POST", "/__control/realtime/push", {{"message", {{"type", "activity"}}}});
    // The signed-out member's message ends the old connection without reaching the page.
    ASSERT_TRUE(wait_until([&] {
        return server().control("GET", "/__control/realtime/log")["open"].empty();
    }));
    // Still 1 after two pushes: the first was counted before the sign-out, the second was dropped.
    EXPECT_EQ(count("realtime://event"), 1u);
    EXPECT_EQ(count("realtime://disconnected"), 0u);
    EXPECT_EQ(call("realtime_connected").value, false);
}
