// The session and relay commands as the page calls them: by name, with JSON arguments,
// on the application state that start-up builds.
#include "lib/commands.h"
#include "lib/setup.h"
#include "server_fixture.h"

#include <future>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

class CommandFlowTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
        store = std::make_shared<platform::MemoryCredentialStore>();
        platform::set_credential_store(store);
        auto dir = test_dir("data");
        fs::remove_all(dir);
        events = std::make_shared<shell::RecordingEventSink>();
        state = setup_state_in(dir, events);
    }
    void TearDown() override { platform::set_credential_store(nullptr); }

    // Calls a command and waits for its answer.
    shell::Answer call(const std::string& name, json args = json::object())
    {
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        auto future = promise->get_future();
        shell::CommandCall c{name, std::move(args), shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
        EXPECT_TRUE(dispatch_command(c, state, events)) << name;
        return future.get();
    }

    std::shared_ptr<platform::MemoryCredentialStore> store;
    std::shared_ptr<shell::RecordingEventSink> events;
    std::shared_ptr<AppState> state;
};

}  // namespace

TEST_F(CommandFlowTest, a_member_signs_in_reads_changes_and_signs_out)
{
    EXPECT_EQ(call("current_session").value, json(nullptr));

    auto refused = call("sign_in", {{"username", "demo"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "invalid args `password` for command `sign_in`: missing required key password");

    auto signed_in = call("sign_in", {{"username", "demo"}, {"password", "demo"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.value;
    EXPECT_EQ(signed_in.value, (json{{"id", "u-demo"}, {"username", "demo"}, {"role", "user"}}));
    EXPECT_EQ(call("current_session").value, (json{{"userId", "u-demo"}, {"username", "demo"}, {"role", "user"}}));
    EXPECT_TRUE(store->secret(api::credential_entry()).has_value());

    auto verified = call("verify_session");
    ASSERT_TRUE(verified.ok) << verified.value;
    EXPECT_EQ(verified.value["username"], "demo");

    auto home = call("api_get", {{"path", "/home"}});
    ASSERT_TRUE(home.ok) << home.value;
    EXPECT_TRUE(home.value.contains("continuePlaying"));
    EXPECT_TRUE(call("connectivity").value["cachedAtMs"].is_number());

    auto request = call("api_post", {{"path", "/requests"}, {"body", {{"title", "Glass Cathedral"}}}});
    ASSERT_TRUE(request.ok) << request.value;
    EXPECT_EQ(request.value, (json{{"created", false}, {"title", "Glass Cathedral"}}));
    auto vote = call("api_delete", {{"path", "/requests/r-1/vote"}});
    ASSERT_TRUE(vote.ok) << vote.value;
    EXPECT_EQ(vote.value["hasVoted"], false);
    auto missing = call("api_put", {{"path", "/posts/nope/reaction"}, {"body", {{"reaction", "like"}}}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "That post is gone.");
    auto recheck = call("recheck_connection");
    EXPECT_EQ(recheck.value, true);

    auto out = call("sign_out");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, json(nullptr));
    EXPECT_EQ(call("current_session").value, json(nullptr));
    EXPECT_FALSE(store->secret(api::credential_entry()).has_value());
    EXPECT_EQ(call("connectivity").value, (json{{"cachedAtMs", nullptr}, {"online", true}}));
    EXPECT_EQ(call("api_get", {{"path", "/home"}}).value, "Not signed in");
    // Online the whole time: the flag never changed (the push channel's events may come and go).
    for (const auto& [name, payload] : events->events()) EXPECT_NE(name.rfind("net://", 0), 0u) << name;
}
