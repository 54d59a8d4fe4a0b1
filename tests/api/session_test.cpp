// The stored sign-in, its restore at start-up and the four session commands.
#include "api/offline_cache.h"
#include "api/session.h"
#include "server_fixture.h"

#include <gmock/gmock.h>

#include <fstream>

#include <sys/utsname.h>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

// Answers a pointer into the map's own string, so it holds only while `env` lives unchanged. A
// name that is not in the map gives null, as getenv does, which lets a table row leave a variable
// unset.
const char* env_lookup(const std::map<std::string, std::string>& env, const char* name)
{
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
}

}  // namespace

// Each text is read once and either gives the expected record or must be refused as a whole; no
// case accepts a partly filled record.
TEST(StoredSessionRecord, reads_objects_and_positions_and_refuses_the_rest)
{
    struct Case {
        const char* text;
        std::optional<StoredSession> expected;
    };
    // The two records differ only in the id, so a row that expects `no_id` shows that a left-out
    // key and an explicit null read the same.
    StoredSession full{"https://a", "t", "u", "user", std::string("id-1")};
    StoredSession no_id{"https://a", "t", "u", "user", std::nullopt};
    // The object form ignores an unknown key ("extra") and blanks around it, and may leave out
    // user_id. The positional form may not: four elements are refused, five are read. A missing
    // role, a repeated token, a number as id and a second value after the object are refused too.
    const Case cases[] = {
        {R"({"server_url":"https://a","token":"t","username":"u","role":"user","user_id":"id-1"})", full},
        {" \n{\"server_url\":\"https://a\",\"token\":\"t\",\"username\":\"u\",\"role\":\"user\",\"extra\":[1]}\t", no_id},
        {R"({"server_url":"https://a","token":"t","username":"u","role":"user","user_id":null})", no_id},
        {R"(["https://a","t","u","user","id-1"])", full},
        {R"(["https://a","t","u","user"])", std::nullopt},
        {R"({"server_url":"https://a","token":"t","username":"u"})", std::nullopt},
        {R"({"server_url":"https://a","token":"t","token":"t2","username":"u","role":"user"})", std::nullopt},
        {R"({"server_url":"https://a","token":"t","username":"u","role":"user","user_id":7})", std::nullopt},
        {R"({"server_url":"https://a","token":"t","username":"u","role":"user"} {})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = api::read_stored_session(c.text);
        EXPECT_EQ(r.ok(), c.expected.has_value()) << c.text;
        // EXPECT_EQ goes on after a mismatch, so both sides are checked before either is
        // dereferenced.
        if (r.ok() && c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
    // Compared as text, not as parsed JSON: this pins the key order and that a missing id is
    // written as null instead of being left out.
    EXPECT_EQ(api::write_stored_session(no_id),
              R"({"server_url":"https://a","token":"t","username":"u","role":"user","user_id":null})");
    EXPECT_EQ(api::write_stored_session({"https://a", "t\"\n", "\u00fc", "admin", std::string("9")}),
              "{\"server_url\":\"https://a\",\"token\":\"t\\\"\\n\",\"username\":\"\u00fc\",\"role\":\"admin\",\"user_id\":\"9\"}");
}

// A source that is blank or not valid UTF-8 counts as absent, and the search moves on to the next
// one; the fixed "Desktop" is reached only when all three fail.
TEST(DeviceName, prefers_computername_then_hostname_then_the_host_name_then_desktop)
{
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::string host_name;  // as the system reports it
        const char* expected;
    };
    // One row traced: COMPUTERNAME is a space and a tab, HOSTNAME is C2 A0, the UTF-8 form of a
    // no-break space. Both count as blank, so the system's "moorland" is taken. The byte FF never
    // occurs in UTF-8, so "bad\xFF" is passed over in the same way.
    const Case cases[] = {
        {{{"COMPUTERNAME", "GAMING-PC"}, {"HOSTNAME", "box"}}, "moorland", "GAMING-PC"},
        {{{"HOSTNAME", "box"}}, "moorland", "box"},
        {{{"COMPUTERNAME", "bad\xFF"}, {"HOSTNAME", "box"}}, "moorland", "box"},
        {{}, "moorland", "moorland"},
        {{{"COMPUTERNAME", ""}, {"HOSTNAME", "box"}}, "moorland", "box"},
        {{{"COMPUTERNAME", " \t"}, {"HOSTNAME", "\xC2\xA0"}}, "moorland", "moorland"},
        {{{"HOSTNAME", "bad\xFF"}}, "bad\xFE", "Desktop"},
        {{}, "", "Desktop"},
        {{}, "  ", "Desktop"},
    };
    for (const auto& c : cases) {
        // The lookup is handed over as a plain function pointer, and a lambda converts to one only
        // without captures. A static can be used without capturing it, so it carries the row's map
        // and must be set before each call.
        static const Env* current;
        current = &c.env;
        EXPECT_EQ(api::device_name(+[](const char* n) { return env_lookup(*current, n); }, c.host_name), c.expected)
            << ::testing::PrintToString(c.env) << " on " << ::testing::PrintToString(c.host_name);
    }
}

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override { env.set("QUELLMOOR_TEST_SERVER_URL", " http://127.0.0.1:9/ "); }
    EnvGuard env;
};

// A readable sign-in for a different address is deleted from the store. A text that cannot be
// read, or a store that does not answer, restores nothing but leaves the entry where it is.
TEST_F(RestoreTest, keeps_only_a_readable_sign_in_for_the_builtin_server)
{
    // `restored` is about the returned session, `entry_kept` about what the store holds
    // afterwards; the two differ in the last two cases.
    struct Case {
        const char* what;
        std::optional<std::string> secret;
        bool store_fails;
        bool restored;
        bool entry_kept;
    };
    // Builds the entry with the same writer the client uses, so the cases vary only in the
    // address.
    auto text = [](const char* url) {
        return api::write_stored_session({url, "tok", "demo", "user", std::string("u-demo")});
    };
    const Case cases[] = {
        {"no entry", std::nullopt, false, false, false},
        {"the built-in address", text("http://127.0.0.1:9"), false, true, true},
        {"with a trailing slash", text("http://127.0.0.1:9/"), false, false, false},
        {"another server", text("https://other.example"), false, false, false},
        {"an unreadable text", std::string("{\"token\":"), false, false, true},
        {"a store that cannot answer", text("http://127.0.0.1:9"), true, false, true},
    };
    for (const auto& c : cases) {
        platform::MemoryCredentialStore store;
        // Without a secret the store stays empty, so `entry_kept` is false in that case because
        // nothing was ever there, not because something was deleted.
        if (c.secret) store.put(api::credential_entry(), *c.secret);
        if (c.store_fails) store.fail_reads(platform::KeyringProblem::not_running);
        auto restored = api::restore_stored_session(store);
        EXPECT_EQ(restored.has_value(), c.restored) << c.what;
        if (restored) {
            EXPECT_EQ(restored->token, "tok");
        }
        // The last case expects a value here while reads are set to fail, so this look into the
        // store has to work apart from the failing read.
        EXPECT_EQ(store.secret(api::credential_entry()).has_value(), c.entry_kept) << c.what;
    }
}

// ---------------------------------------------------------------------------------------

class SessionTest : public ServerTest {
protected:
    // The base set-up comes first because server() is asked for its address right after it. The
    // fixed COMPUTERNAME outranks the other sources of the device name and so makes the login body
    // the same on every machine.
    void SetUp() override
    {
        ServerTest::SetUp();
        env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
        env.set("COMPUTERNAME", "QM-TEST-RIG");
        pieces = std::make_unique<AppPieces>(test_dir("cache"));
        // A cached answer of an earlier member, to see when the cache is emptied.
        std::ofstream(pieces->cache_dir / "old.json") << "{}";
    }
    // Tells something only if old.json was written before. A test that replaces `pieces` and wants
    // to use this must write the file again, as the verify tests do.
    bool cache_emptied() { return !fs::exists(pieces->cache_dir / "old.json"); }
    // Puts a session in place without a login request: the token comes from the fake server's
    // control API, so the server knows it and can revoke it later. The returned copy is what tests
    // compare memory and store against.
    StoredSession signed_in_as_demo(std::optional<std::string> user_id = std::string("u-demo"))
    {
        StoredSession s{server().url(), server().issue_token("demo"), "demo", "user", std::move(user_id)};
        pieces->sign_in_as(s);
        return s;
    }

    std::unique_ptr<AppPieces> pieces;
};

// Follows one successful sign-in through all its effects: the request, the store, the session in
// memory, the cache, the realtime channel and the wake.
TEST_F(SessionTest, sign_in_stores_the_session_and_sends_the_exact_login_body)
{
    auto ctx = pieces->context();
    auto user = await_task(api::sign_in(ctx, "demo", "demo"));
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_EQ(*user, (api::UserInfo{"u-demo", "demo", "user"}));

    auto login = server().last_request("/api/auth/login");
    // The body is compared as text, so the test also fixes the order of the keys, which is
    // alphabetical, and the absence of spaces.
    EXPECT_EQ(login["body"], R"({"deviceName":"QM-TEST-RIG","devicePlatform":"windows","password":"demo","username":"demo"})");
    EXPECT_EQ(login["headers"]["content-type"], "application/json");
    EXPECT_FALSE(login["headers"].contains("authorization"));

    auto stored = pieces->stored();
    // Has to be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->server_url, server().url());
    EXPECT_EQ(stored->user_id, "u-demo");
    EXPECT_EQ(pieces->in_memory(), stored);
    EXPECT_TRUE(cache_emptied());
    // The size is asserted before element 0 is used; a second start would fail here as well.
    ASSERT_EQ(pieces->realtime_starts.size(), 1u);
    EXPECT_EQ(pieces->realtime_starts[0].token, stored->token);
    // Sign-in asks for `replace`, so that a channel still running with an earlier token does not
    // stay. verify_session asks for `if_not_running` instead.
    EXPECT_EQ(pieces->realtime_starts[0].mode, api::RealtimeStart::replace);
    EXPECT_EQ(pieces->wakes, 1);
    EXPECT_TRUE(pieces->events.events().empty());  // sign-in leaves the online flag alone
}

TEST_F(SessionTest, a_sign_in_without_either_variable_names_the_computer_by_its_host_name)
{
    // Both variables have to go: a HOSTNAME from the surrounding shell would otherwise win over
    // the name that uname reports.
    env.set("COMPUTERNAME", nullptr);
    env.set("HOSTNAME", nullptr);
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    auto ctx = pieces->context();
    ASSERT_TRUE(await_task(api::sign_in(ctx, "demo", "demo")).ok());
    auto login = server().last_request("/api/auth/login");
    // The log keeps the request body as a string, so it is parsed on its own before the name can
    // be read from it.
    EXPECT_EQ(json::parse(login["body"].get<std::string>())["deviceName"], std::string(system.nodename));
}

// All cases run on the same `pieces` and compare with the same `before`, which works because a
// refused sign-in may leave no trace for the next case.
TEST_F(SessionTest, a_refused_sign_in_changes_nothing)
{
    StoredSession before = signed_in_as_demo();
    struct Case {
        const char* what;
        json fault;  // none: the real server's answer to a wrong password
        std::string expected;
    };
    // A message sent by the server is shown as it is, while a bare 401 gets the client's own
    // wording. A 2xx answer with no token, or with the number 5 as id, counts as a decoding error
    // and not as a sign-in.
    const Case cases[] = {
        {"wrong password", nullptr, "That username and password do not match."},
        {"a bare 401", {{"status", 401}, {"body", ""}}, "Incorrect username or password"},
        {"2xx without a token", {{"json", {{"user", {{"id", "u"}, {"username", "u"}, {"role", "user"}}}}}},
         "Network error: error decoding response body"},
        {"user id as a number", {{"json", {{"token", "t"}, {"user", {{"id", 5}, {"username", "u"}, {"role", "user"}}}}}},
         "Network error: error decoding response body"},
    };
    for (const auto& c : cases) {
        // Faults belong to the server, which outlives the single case, so the one from the case
        // before is removed first.
        server().clear_faults();
        if (!c.fault.is_null()) server().add_fault({{"path", "/api/auth/login"}, {"action", c.fault}});
        auto ctx = pieces->context();
        auto r = await_task(api::sign_in(ctx, "demo", "wrong"));
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().message(), c.expected) << c.what;
        EXPECT_EQ(pieces->in_memory(), before) << c.what;
        EXPECT_EQ(pieces->stored(), before) << c.what;
        EXPECT_FALSE(cache_emptied()) << c.what;
        EXPECT_TRUE(pieces->realtime_starts.empty());
    }
}

// Fixes the order inside sign_in: the cache is emptied before the save, and memory, channel and
// wake come after it. When the save fails, the earlier session therefore stays in memory, but its
// cached answers are gone.
TEST_F(SessionTest, a_store_that_refuses_the_save_fails_after_emptying_the_cache)
{
    StoredSession before = signed_in_as_demo();
    // Set only after the earlier session is in place, because putting it there writes to the same
    // store.
    pieces->store.fail_writes(platform::KeyringProblem::locked);
    auto ctx = pieces->context();
    auto r = await_task(api::sign_in(ctx, "demo", "demo"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Could not save the sign-in in the system keyring: the keyring is locked. Unlock it and try again.");
    EXPECT_TRUE(cache_emptied());
    EXPECT_EQ(pieces->in_memory(), before);
    EXPECT_TRUE(pieces->realtime_starts.empty());
    EXPECT_EQ(pieces->wakes, 0);
}

TEST_F(SessionTest, current_session_shows_the_stored_user)
{
    auto ctx = pieces->context();
    // With nobody signed in the answer is empty, not an error.
    EXPECT_FALSE(await_task(api::current_session(ctx)));
    signed_in_as_demo(std::nullopt);
    auto view = await_task(api::current_session(ctx));
    ASSERT_TRUE(view);
    // A session stored without an id still shows the userId key, as a string and not as null.
    EXPECT_EQ(api::write_session_view(*view), (ordered_json{{"userId", ""}, {"username", "demo"}, {"role", "user"}}));
}

// The server's id wins over the stored one: it is filled in when missing and replaced when
// different, both in memory and in the store.
TEST_F(SessionTest, verify_session_confirms_back_fills_and_starts_the_channel)
{
    struct Case {
        const char* what;
        std::optional<std::string> stored_id;
        bool channel_running;
        // Saves made by verify_session alone. "u-old" against the server's "u-demo" needs one;
        // with "u-demo" already stored there is nothing to save, so zero.
        int expected_writes;
        std::size_t expected_starts;
    };
    const Case cases[] = {
        {"no stored id", std::nullopt, false, 1, 1},
        {"another id", std::string("u-old"), false, 1, 1},
        {"the same id", std::string("u-demo"), false, 0, 1},
        {"channel already running", std::string("u-demo"), true, 0, 0},
    };
    for (const auto& c : cases) {
        pieces = std::make_unique<AppPieces>(test_dir("cache"));
        signed_in_as_demo(c.stored_id);
        pieces->online = false;
        pieces->realtime_running = c.channel_running;
        // Placing the session already wrote to the store, so only the difference from here on is
        // counted.
        int writes_before = pieces->store.writes();
        auto ctx = pieces->context();
        auto user = await_task(api::verify_session(ctx));
        ASSERT_TRUE(user.ok()) << c.what << ": " << user.error().message();
        EXPECT_EQ(user->id, "u-demo");
        EXPECT_EQ(pieces->store.writes() - writes_before, c.expected_writes) << c.what;
        EXPECT_EQ(pieces->stored()->user_id, "u-demo") << c.what;
        EXPECT_EQ(pieces->in_memory()->user_id, "u-demo") << c.what;
        EXPECT_EQ(pieces->realtime_starts.size(), c.expected_starts) << c.what;
        // With the channel already running the list of starts is empty, so element 0 may be looked
        // at only where a start is expected.
        if (c.expected_starts) {
            EXPECT_EQ(pieces->realtime_starts[0].mode, api::RealtimeStart::if_not_running);
        }
        EXPECT_TRUE(pieces->online);
        EXPECT_EQ(pieces->event_names(), std::vector<std::string>{"net://online"}) << c.what;
        EXPECT_EQ(pieces->wakes, 1) << c.what;
    }
}

// Only a clear rejection may end a session. Every answer in this table leaves the sign-in, the
// cache and the channel as they were, answers the stored user and marks the client offline.
TEST_F(SessionTest, verify_session_answers_the_stored_user_while_the_server_cannot_be_reached)
{
    struct Case {
        const char* what;
        bool server_down;
        json fault;
    };
    const Case cases[] = {
        {"no connection", true, nullptr},
        {"2xx that is not a session", false, {{"json", {{"session", true}}}}},
        {"2xx with an empty body", false, {{"body", ""}}},
        // Maintenance, a proxy in between, rate limiting: none of them says the token is bad.
        {"500", false, {{"status", 500}, {"body", ""}}},
        {"502 from a proxy", false, {{"status", 502}, {"body", "<html>Bad Gateway</html>"}}},
        {"503 with the server's message", false, {{"status", 503}, {"envelope", "Down for maintenance"}}},
        {"429", false, {{"status", 429}, {"envelope", "Slow down"}}},
        {"407 from a proxy", false, {{"status", 407}, {"body", ""}}},
        {"404", false, {{"status", 404}, {"body", ""}}},
    };
    for (const auto& c : cases) {
        pieces = std::make_unique<AppPieces>(test_dir("cache"));
        std::ofstream(pieces->cache_dir / "old.json") << "{}";
        StoredSession s = signed_in_as_demo(std::nullopt);
        // The session is placed a second time with an address the fake server does not listen on.
        // `s` itself is changed, since memory and store are compared with it at the end.
        if (c.server_down) {
            s.server_url = "http://127.0.0.1:1";
            pieces->sign_in_as(s);
        }
        server().clear_faults();
        if (!c.fault.is_null()) server().add_fault({{"path", "/api/auth/session"}, {"action", c.fault}});
        auto ctx = pieces->context();
        for (int call = 0; call < 2; ++call) {
            auto user = await_task(api::verify_session(ctx));
            ASSERT_TRUE(user.ok()) << c.what;
            EXPECT_EQ(*user, (api::UserInfo{"", "demo", "user"})) << c.what;
        }
        EXPECT_FALSE(pieces->online);
        EXPECT_EQ(pieces->event_names(), std::vector<std::string>{"net://offline"}) << c.what;  // once for two calls
        EXPECT_EQ(pieces->in_memory(), s) << c.what;
        EXPECT_EQ(pieces->stored(), s) << c.what;
        EXPECT_FALSE(cache_emptied()) << c.what;
        EXPECT_EQ(pieces->realtime_stops, 0) << c.what;
        EXPECT_EQ(pieces->wakes, 0);
        EXPECT_TRUE(pieces->realtime_starts.empty());
    }
}

// A rejection, by 401 or 403, ends the session locally: memory, cache and channel are cleared even
// when the store does not let go of its entry.
TEST_F(SessionTest, verify_session_signs_out_when_the_server_rejects_the_sign_in)
{
    struct Case {
        const char* what;
        json fault;
        bool deletion_fails;
        std::string expected;
    };
    const Case cases[] = {
        {"revoked token", nullptr, false, "Your session has ended. Sign in again."},
        {"a bare 401", {{"status", 401}, {"body", ""}}, false, "Incorrect username or password"},
        {"403 while the store refuses the deletion", {{"status", 403}, {"body", ""}}, true, "You do not have access to that"},
    };
    for (const auto& c : cases) {
        pieces = std::make_unique<AppPieces>(test_dir("cache"));
        std::ofstream(pieces->cache_dir / "old.json") << "{}";
        StoredSession s = signed_in_as_demo();
        server().clear_faults();
        // Without a fault the server itself refuses the revoked token; the other cases have the
        // answer replaced by the fault.
        if (c.fault.is_null())
            server().revoke(s.token);
        else
            server().add_fault({{"path", "/api/auth/session"}, {"action", c.fault}});
        if (c.deletion_fails) pieces->store.fail_removals(platform::KeyringProblem::locked);
        // The channel is marked as running and connected first, otherwise the checks that both
        // flags are false afterwards would prove nothing.
        pieces->realtime_running = true;
        pieces->realtime_connected = true;
        auto ctx = pieces->context();
        auto r = await_task(api::verify_session(ctx));
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().kind(), ErrorKind::Server);
        EXPECT_EQ(r.error().message(), c.expected) << c.what;
        EXPECT_FALSE(pieces->in_memory()) << c.what;
        // The entry is left behind only where the deletion fails. Memory is cleared in that case
        // too, unlike in sign_out, which keeps the session when the store refuses.
        EXPECT_EQ(pieces->stored().has_value(), c.deletion_fails) << c.what;
        EXPECT_FALSE(pieces->realtime_running);
        EXPECT_FALSE(pieces->realtime_connected);
        EXPECT_EQ(pieces->realtime_stops, 1);
        EXPECT_TRUE(cache_emptied()) << c.what;
        EXPECT_TRUE(pieces->online);  // the flag is not touched here
        EXPECT_TRUE(pieces->events.events().empty());
    }
    // The last case left its entry in the store but not in memory, so this answer shows that
    // verify_session goes by the session in memory.
    auto ctx = pieces->context();
    EXPECT_EQ(await_task(api::verify_session(ctx)).error().message(), "Not signed in");
}

TEST_F(SessionTest, sign_out_forgets_the_session_unless_the_store_refuses)
{
    signed_in_as_demo();
    pieces->realtime_running = true;
    pieces->realtime_connected = true;
    auto ctx = pieces->context();

    // The kind of problem picks the end of the message: `not_running` gives another explanation
    // than `locked` does for a failed save.
    pieces->store.fail_removals(platform::KeyringProblem::not_running);
    auto refused = await_task(api::sign_out(ctx));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "Could not remove the saved sign-in from the system keyring: no keyring service is running on this desktop.");
    EXPECT_TRUE(pieces->in_memory());
    EXPECT_FALSE(cache_emptied());
    EXPECT_FALSE(pieces->realtime_running);  // the channel stops all the same
    EXPECT_FALSE(pieces->realtime_connected);

    // Lifts the refusal, so the same sign-out can be tried again and now runs to its end.
    pieces->store.fail_removals(std::nullopt);
    ASSERT_TRUE(await_task(api::sign_out(ctx)).ok());
    EXPECT_FALSE(pieces->in_memory());
    EXPECT_FALSE(pieces->stored());
    EXPECT_TRUE(cache_emptied());

    // Already gone from the store (deleted outside the client): still a success.
    signed_in_as_demo();
    (void)pieces->store.remove(api::credential_entry());
    EXPECT_TRUE(await_task(api::sign_out(ctx)).ok());
    EXPECT_FALSE(pieces->in_memory());
    // Tokens issued through the control API do not show up in this log, so an empty log means that
    // no sign-out sent a request.
    EXPECT_TRUE(server().requests().empty());  // the token is simply forgotten
}

TEST_F(SessionTest, the_keyring_is_never_called_on_an_executor_thread)
{
    // The keyring answers over D-Bus and may wait for the desktop's prompt: on an executor
    // thread that wait would stall every other command.
    auto ctx = pieces->context();
    ASSERT_TRUE(await_task(api::sign_in(ctx, "demo", "demo")).ok());
    (*pieces->session.write_blocking())->user_id = std::nullopt;
    // The id was cleared in memory just before, which forces the save; with a matching id this
    // call would not write to the store.
    ASSERT_TRUE(await_task(api::verify_session(ctx)).ok());  // back-fills the id
    ASSERT_TRUE(await_task(api::sign_out(ctx)).ok());
    StoredSession s = signed_in_as_demo();
    server().revoke(s.token);
    ASSERT_FALSE(await_task(api::verify_session(ctx)).ok());  // the rejection deletes the entry
    // Four calls are certain: the save at sign-in, the back-filled id, the removal at sign-out and
    // the removal after the rejection. Without this check, zero calls on the executor could also
    // mean that the store was never used.
    EXPECT_GE(pieces->store.calls(), 4);
    EXPECT_EQ(pieces->store.calls_on_executor(), 0);
}
