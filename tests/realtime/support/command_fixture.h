/*
 * Gives each test a fresh application state in an emptied data folder, wired to an in-memory
 * credential store, an event sink and the fake server. call() hands a command to dispatch_command
 * and blocks until its reply arrives, so tests can run commands one after another.
 * sign_in_directly() writes the session straight into that same state.
 */
#pragma once
// Commands called by name on the application state that start-up builds, against the
// fake archive.

#include "lib/commands.h"
#include "lib/setup.h"
#include "platform/credentials.h"
#include "server_fixture.h"

#include <future>

namespace qm::testing {

class CommandTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // Address and credential store are set before setup_state_in, so anything start-up reads
        // from them is already the test's.
        env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
        store = std::make_shared<platform::MemoryCredentialStore>();
        platform::set_credential_store(store);
        auto dir = test_dir("data");
        std::filesystem::remove_all(dir);
        events = std::make_shared<shell::RecordingEventSink>();
        state = setup_state_in(dir, events);
    }
    void TearDown() override { platform::set_credential_store(nullptr); }

    shell::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object())
    {
        // The reply shares ownership of the promise, which therefore lives until the last copy of
        // the callback is gone.
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        auto future = promise->get_future();
        shell::CommandCall c{name, std::move(args),
                             shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
        EXPECT_TRUE(dispatch_command(c, state, events)) << name;
        return future.get();
    }

    // Signed in as `username` without a sign-in request (and so without a push channel).
    std::string sign_in_directly(const std::string& username = "demo", std::optional<std::string> token = std::nullopt)
    {
        std::string t = token ? *token : server().issue_token(username);
        *state->session->write_blocking() = StoredSession{server().url(), t, username, "user", std::nullopt};
        return t;
    }

    std::shared_ptr<platform::MemoryCredentialStore> store;
    std::shared_ptr<shell::RecordingEventSink> events;
    std::shared_ptr<AppState> state;
};

}  // namespace qm::testing
