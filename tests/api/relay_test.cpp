// The relay commands, the offline cache and the online flag.
#include "api/offline_cache.h"
#include "api/relay.h"
#include "common/crypto.h"
#include "server_fixture.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

// Reads raw bytes, so comparisons with cache files are exact. A file that cannot be opened gives
// an empty string, not an error.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses the system clock, counted from 1970, because cachedAtMs comes from a file time on that same
// scale.
std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

TEST(OfflineCachePaths, name_files_by_the_hash_of_the_exact_path)
{
    fs::path dir = "/cache";
    // The full name is pinned: if the naming changed, answers already on disk would no longer be
    // found.
    EXPECT_EQ(api::offline_cache_path(dir, "/home"), "/cache/2cc974af6afc822c42a4e914df05c697348b80420941f6b27561b2bf688587b7.json");
    EXPECT_NE(api::offline_cache_path(dir, "/games?page=1"), api::offline_cache_path(dir, "/games?page=2"));
    EXPECT_NE(api::offline_cache_path(dir, "/games"), api::offline_cache_path(dir, "/games/"));

    // Words are matched in their exact case and also inside longer words. "/researching" is
    // refused although it only contains "search", while "/games?Search=x" may be cached because of
    // its capital letter.
    const std::pair<const char*, bool> cases[] = {
        {"/home", true},
        {"/notifications?limit=15", false},
        {"/games?search=lantern", false},
        {"/requests/search?q=gl", false},
        {"/members?q=ru", false},
        {"/client/download", false},
        {"/games/g-1/downloads", false},
        {"/researching", false},
        {"/Notifications", true},
        {"/games?Search=x", true},
        {"/games/g-1/Download", true},
    };
    for (auto [path, cacheable] : cases) EXPECT_EQ(api::is_cacheable_path(path), cacheable) << path;
}

TEST(OfflineCacheFiles, hold_at_most_four_mebibytes_and_no_answer_from_before_a_clear)
{
    fs::path dir = test_dir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    // One ticket serves several stores. It stays good until the folder is cleared, which the
    // second half of this test relies on.
    auto ticket = api::cache_ticket(dir);
    // A JSON string of n characters is n + 2 bytes of compact JSON.
    EXPECT_TRUE(api::store_cached_answer(dir, "/exact", json(std::string(api::kMaxCachedAnswerBytes - 2, 'a')), ticket));
    EXPECT_EQ(fs::file_size(api::offline_cache_path(dir, "/exact")), api::kMaxCachedAnswerBytes);
    // One character more than above: limit - 1 characters plus 2 quotes make limit + 1 bytes. The
    // answer is refused whole and leaves no file behind.
    EXPECT_FALSE(api::store_cached_answer(dir, "/over", json(std::string(api::kMaxCachedAnswerBytes - 1, 'a')), ticket));
    EXPECT_FALSE(fs::exists(api::offline_cache_path(dir, "/over")));

    EXPECT_TRUE(api::store_cached_answer(dir, "/home", json{{"b", 1}, {"a", 2}}, ticket));
    // Keys come out sorted and without spaces, whatever order they were given in.
    EXPECT_EQ(slurp(api::offline_cache_path(dir, "/home")), R"({"a":2,"b":1})");
    fs::create_directories(dir / "sub");
    // Clearing deletes the cached files but leaves subfolders, and it also makes tickets taken
    // earlier worthless. The store with the old ticket below is refused for that reason, while one
    // with a new ticket succeeds.
    api::clear_offline_cache(dir);
    EXPECT_FALSE(fs::exists(api::offline_cache_path(dir, "/home")));
    EXPECT_TRUE(fs::exists(dir / "sub"));
    EXPECT_FALSE(api::store_cached_answer(dir, "/home", json{{"stale", true}}, ticket));
    EXPECT_FALSE(fs::exists(api::offline_cache_path(dir, "/home")));
    EXPECT_TRUE(api::store_cached_answer(dir, "/home", json{{"fresh", true}}, api::cache_ticket(dir)));

    api::clear_offline_cache(dir / "missing");  // nothing to do, nothing reported
}

TEST(OfflineCacheFiles, read_as_missing_unless_they_hold_one_bounded_value)
{
    fs::path dir = test_dir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Writes straight to the file, past store_cached_answer, so that it can hold bytes which that
    // function would never produce.
    auto write = [&](const char* path, const std::string& bytes) {
        std::ofstream(api::offline_cache_path(dir, path), std::ios::binary) << bytes;
    };
    write("/good", R"({"a":[1]})");
    // The length is given because the string would otherwise end at the first NUL: 7 characters of
    // JSON plus 3 NULs make 10.
    write("/padded", std::string("{\"a\":1}\0\0\0", 10));  // NULs after a crash
    // This is well-formed JSON of 200,000 bytes, far below the size limit, so the nesting depth
    // alone must make it unreadable.
    write("/deep", std::string(100'000, '[') + std::string(100'000, ']'));
    EXPECT_EQ(api::read_cached_answer(dir, "/good"), (json{{"a", {1}}}));
    EXPECT_EQ(api::read_cached_answer(dir, "/padded"), std::nullopt);
    EXPECT_EQ(api::read_cached_answer(dir, "/deep"), std::nullopt);
}

// Gives each test a signed-in application with an empty cache folder, talking to the shared fake
// archive. The session member is the test's own copy; changing it has no effect until sign_in_as
// puts it into the application's memory and keyring.
class RelayTest : public ServerTest {
protected:
    void SetUp() override
    {
        // Must come first, because issue_token below needs the running archive. If the archive did
        // not start, server() throws and the test ends here.
        ServerTest::SetUp();
        pieces = std::make_unique<AppPieces>(test_dir("cache"));
        session = StoredSession{server().url(), server().issue_token("demo"), "demo", "user", std::string("u-demo")};
        pieces->sign_in_as(session);
    }
    // The fake archive keeps running. Only the address changes, to a loopback port where no server
    // is expected, so connections fail at once. Memory and keyring both get the new address.
    void server_goes_away()
    {
        session.server_url = "http://127.0.0.1:1";
        pieces->sign_in_as(session);
    }
    fs::path cached(const std::string& path) { return api::offline_cache_path(pieces->cache_dir, path); }

    std::unique_ptr<AppPieces> pieces;
    StoredSession session;
};

TEST_F(RelayTest, api_get_stores_fresh_answers_and_answers_them_while_offline)
{
    auto ctx = pieces->context();
    auto home = await_task(api::api_get(ctx, "/home"));
    ASSERT_TRUE(home.ok()) << home.error().message();
    EXPECT_EQ((*home)["stats"]["users"], 35);  // the demo archive's members
    // The file holds the whole answer in compact form, with nothing added around it.
    EXPECT_EQ(slurp(cached("/home")), to_compact_json(*home));
    auto seen = await_task(api::connectivity(ctx));
    EXPECT_EQ(seen["online"], true);
    // The type is asserted first because the get below would throw on null. The minute of
    // tolerance leaves room for a slow machine.
    ASSERT_TRUE(seen["cachedAtMs"].is_number_unsigned());
    EXPECT_NEAR(static_cast<double>(seen["cachedAtMs"].get<std::uint64_t>()), static_cast<double>(now_ms()), 60000.0);

    ASSERT_TRUE(await_task(api::api_get(ctx, "/notifications?limit=15")).ok());
    EXPECT_FALSE(fs::exists(cached("/notifications?limit=15")));
    EXPECT_TRUE(pieces->events.events().empty());  // it was online all along

    // ctx was made before this change and is used again after it, so the commands have to look up
    // the current session each time they run.
    server_goes_away();
    auto offline_home = await_task(api::api_get(ctx, "/home"));
    ASSERT_TRUE(offline_home.ok());
    EXPECT_EQ(*offline_home, *home);
    // This path was never fetched, so there is no stored answer to fall back on and the failure
    // reaches the caller.
    auto uncached = await_task(api::api_get(ctx, "/games"));
    EXPECT_EQ(uncached.error().message(), "Quellmoor cannot reach the server right now.");
    EXPECT_EQ(uncached.error().kind(), ErrorKind::Unreachable);
    auto change = await_task(api::api_change(ctx, api::ChangeMethod::post, "/posts", json{{"body", "hi"}}));
    EXPECT_EQ(change.error().message(), "That needs a connection to the server.");
    EXPECT_FALSE(pieces->online);
    // Three commands failed to reach the server, yet there is one event: it is sent when the flag
    // changes, not for each failure.
    EXPECT_EQ(pieces->event_names(), std::vector<std::string>{"net://offline"});
    EXPECT_EQ(await_task(api::connectivity(ctx))["online"], false);
}

TEST_F(RelayTest, an_empty_2xx_body_is_unreachable_for_reads_but_null_for_changes)
{
    server().add_fault({{"path", "/api/t/empty"}, {"action", {{"body", ""}}}});
    auto ctx = pieces->context();
    // Planted by hand, so the read can only get this value by falling back to the cache.
    std::ofstream(cached("/t/empty")) << R"({"from":"cache"})";
    auto read = await_task(api::api_get(ctx, "/t/empty"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, (json{{"from", "cache"}}));
    EXPECT_FALSE(pieces->online);

    for (auto method : {api::ChangeMethod::post, api::ChangeMethod::put, api::ChangeMethod::patch, api::ChangeMethod::del}) {
        // Reset in each round, so that a true flag afterwards can only come from this change and
        // not from the one before.
        pieces->online = false;
        auto r = await_task(api::api_change(ctx, method, "/t/empty", std::nullopt));
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, json(nullptr));
        EXPECT_TRUE(pieces->online);
    }
    EXPECT_EQ(slurp(cached("/t/empty")), R"({"from":"cache"})");  // changes never touch the cache
}

TEST_F(RelayTest, error_answers_leave_the_flag_and_the_cache_alone)
{
    struct Case {
        json action;
        std::string expected;
    };
    // The 404 has an empty body and gets a general text, while the 500 carries its own message,
    // which is passed on. The last case has status 200 but no JSON.
    const Case cases[] = {
        {{{"status", 404}, {"body", ""}}, "Not found"},
        {{{"status", 500}, {"json", {{"error", {{"message", "The archive is rebuilding its index"}}}}}}, "The archive is rebuilding its index"},
        {{{"body", "<html>maintenance</html>"}}, "Malformed response: "},
    };
    auto ctx = pieces->context();
    std::ofstream(cached("/t/x")) << "[1]";
    for (const auto& c : cases) {
        // Faults stay in force until removed, and all cases use the same path, so the previous one
        // has to go first.
        server().clear_faults();
        server().add_fault({{"path", "/api/t/x"}, {"action", c.action}});
        // Starts offline so that a wrong switch to online would show: an error answer must not
        // count as proof of a good connection.
        pieces->online = false;
        auto change = await_task(api::api_change(ctx, api::ChangeMethod::patch, "/t/x", json::object()));
        ASSERT_FALSE(change.ok());
        // Only the beginning is compared, because "Malformed response: " is followed by details of
        // the parse error.
        EXPECT_THAT(change.error().message(), ::testing::StartsWith(c.expected));
        EXPECT_FALSE(pieces->online);
        // The third case names no status, so value() gives 200 and the read is skipped. For 404
        // and 500 the read must report the error and not answer the cached "[1]".
        if (c.action.value("status", 200) != 200) {
            auto read = await_task(api::api_get(ctx, "/t/x"));
            EXPECT_EQ(read.error().message(), c.expected);
            EXPECT_FALSE(pieces->online);
        }
    }
    EXPECT_EQ(slurp(cached("/t/x")), "[1]");
    EXPECT_TRUE(pieces->events.events().empty());
}

TEST(RelayRedirects, a_refused_redirect_to_plain_http_is_its_own_error_and_no_sign_of_being_offline)
{
    // Uses its own two servers, one with TLS and one without, so it stands outside RelayTest and
    // has to clear the proxy settings itself.
    EnvGuard env;
    clear_proxy_env(env);
    auto secure = FakeServer::start({.tls = true, .cert_names = {}});
    auto plain = FakeServer::start();
    ASSERT_NE(secure, nullptr);
    ASSERT_NE(plain, nullptr);
    // Has to follow clear_proxy_env, which unsets this same variable. It must also come before the
    // first request, or the secure server's certificate would not be accepted.
    env.set("QUELLMOOR_TEST_CA_FILE", secure->ca_file().c_str());
    AppPieces pieces(test_dir("cache"));
    pieces.sign_in_as(StoredSession{secure->url(), secure->issue_token("demo"), "demo", "user", std::string("u-demo")});
    // A stored answer lies ready, so treating the refused redirect as "unreachable" would return
    // it and fail the test.
    std::ofstream(api::offline_cache_path(pieces.cache_dir, "/home")) << R"({"from":"cache"})";
    const std::string insecure = plain->url() + "/api/home";
    secure->add_fault({{"path", "/api/home"}, {"action", {{"redirect", {{"hops", 1}, {"to", insecure}}}}}});
    const std::string said = "The server redirected to an insecure address (" + insecure + ")";

    auto ctx = pieces.context();
    auto read = await_task(api::api_get(ctx, "/home"));
    ASSERT_FALSE(read.ok()) << "the answer kept from before stood in: " << read->dump();
    EXPECT_EQ(read.error().message(), said);
    auto change = await_task(api::api_change(ctx, api::ChangeMethod::post, "/home", json::object()));
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(change.error().message(), said);
    EXPECT_TRUE(pieces.online);
    EXPECT_TRUE(pieces.events.events().empty());
    // No recorded request means the redirect was refused before the plain server was contacted,
    // not after.
    EXPECT_TRUE(plain->last_request("/api/home").is_null()) << "the insecure address was asked";
}

TEST_F(RelayTest, a_change_without_a_body_sends_json_null)
{
    server().add_fault({{"path", "/api/games/g-kestrel/library"}, {"action", {{"json", {{"ok", true}}}}}});
    auto ctx = pieces->context();
    // A POST without a body still sends the four characters "null" as JSON. The DELETE below sends
    // no body at all, hence the length 0.
    ASSERT_TRUE(await_task(api::api_change(ctx, api::ChangeMethod::post, "/games/g-kestrel/library", std::nullopt)).ok());
    auto r = server().last_request("/api/games/g-kestrel/library");
    EXPECT_EQ(r["body"], "null");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    ASSERT_TRUE(await_task(api::api_change(ctx, api::ChangeMethod::del, "/games/g-kestrel/library", std::nullopt)).ok());
    EXPECT_EQ(server().last_request("/api/games/g-kestrel/library")["bodyLength"], 0);
}

TEST_F(RelayTest, a_clear_during_a_read_keeps_that_answer_out_of_the_cache)
{
    // The answer is held back long after the request arrived; the clear comes as soon as
    // the server has seen the request.
    server().add_fault({{"path", "/api/home"}, {"action", {{"delayMs", 1500}, {"passThrough", true}}}});
    auto ctx = pieces->context();
    // Spawned and not awaited, because this thread has to clear the cache while the request is
    // still under way.
    auto pending = spawn_task(api::api_get(ctx, "/home"));
    // The request must have arrived before the clear. If the clear came first, the read would
    // count as a new one and could rightly be stored.
    ASSERT_TRUE(wait_until([&] { return !server().last_request("/api/home").is_null(); }));
    api::clear_offline_cache(pieces->cache_dir);  // as a sign-out would
    auto answer = pending.get();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    // The caller still gets the answer. Only storing it is refused, as with the old ticket in
    // OfflineCacheFiles.
    EXPECT_FALSE(fs::exists(cached("/home")));
}

TEST_F(RelayTest, recheck_connection_asks_the_session_and_reports_the_flag)
{
    auto ctx = pieces->context();
    // Starts offline so that the successful check changes the flag and sends the event expected
    // below.
    pieces->online = false;
    auto up = await_task(api::recheck_connection(ctx));
    ASSERT_TRUE(up.ok());
    EXPECT_TRUE(*up);
    EXPECT_EQ(pieces->event_names(), std::vector<std::string>{"net://online"});

    // A server error says nothing about the sign-in: offline, and still signed in.
    server().add_fault({{"path", "/api/auth/session"}, {"times", 1}, {"action", {{"status", 500}, {"body", ""}}}});
    auto failing = await_task(api::recheck_connection(ctx));
    ASSERT_TRUE(failing.ok());
    EXPECT_FALSE(*failing);
    EXPECT_FALSE(pieces->online);
    // Memory and keyring are both compared, since losing either would sign the member out, now or
    // at the next start.
    EXPECT_EQ(pieces->in_memory(), session);
    EXPECT_EQ(pieces->stored(), session);
    EXPECT_EQ(pieces->event_names(), (std::vector<std::string>{"net://online", "net://offline"}));

    // The next line empties the session in memory but leaves the keyring entry. The commands must
    // still say "Not signed in", so they go by memory alone.
    pieces->events.clear();
    *pieces->session.write_blocking() = std::nullopt;
    EXPECT_EQ(await_task(api::recheck_connection(ctx)).error().message(), "Not signed in");
    EXPECT_EQ(await_task(api::api_get(ctx, "/home")).error().message(), "Not signed in");
    EXPECT_EQ(await_task(api::api_change(ctx, api::ChangeMethod::put, "/x", std::nullopt)).error().message(), "Not signed in");
    EXPECT_TRUE(pieces->events.events().empty());
    // Still false from the failed check above: a command that stops for lack of a sign-in tells
    // nothing about the connection.
    EXPECT_FALSE(pieces->online);
}

TEST_F(RelayTest, recheck_connection_ends_a_sign_in_the_server_no_longer_knows)
{
    // Offline while the archive was away; it came back without the token.
    const std::pair<const char*, json> cases[] = {
        {"revoked token", nullptr},
        {"403", {{"status", 403}, {"body", ""}}},
    };
    for (const auto& [what, fault] : cases) {
        // New pieces for each case bring an emptied cache folder, no recorded events and a stop
        // counter at zero, which the exact counts below depend on.
        pieces = std::make_unique<AppPieces>(test_dir("cache"));
        // Each case needs its own token, because the first one revokes the token it used.
        session.token = server().issue_token("demo");
        pieces->sign_in_as(session);
        std::ofstream(cached("/home")) << "{}";
        // These values are the opposite of what is expected at the end, so each check below proves
        // that the command made the change.
        pieces->online = false;
        pieces->realtime_running = true;
        pieces->realtime_connected = true;
        server().clear_faults();
        if (fault.is_null())
            server().revoke(session.token);
        else
            server().add_fault({{"path", "/api/auth/session"}, {"action", fault}});
        auto ctx = pieces->context();
        auto r = await_task(api::recheck_connection(ctx));
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(r.error().message(), "Your sign-in has expired. Sign in again.") << what;
        EXPECT_FALSE(pieces->in_memory()) << what;
        EXPECT_FALSE(pieces->stored()) << what;
        EXPECT_FALSE(pieces->realtime_running) << what;
        EXPECT_FALSE(pieces->realtime_connected) << what;
        EXPECT_EQ(pieces->realtime_stops, 1) << what;
        EXPECT_FALSE(fs::exists(cached("/home"))) << what;
        // The server answered, so it can be reached: the next sign-in starts online.
        EXPECT_TRUE(pieces->online) << what;
        EXPECT_EQ(pieces->event_names(), std::vector<std::string>{"net://online"}) << what;
    }
}

TEST_F(RelayTest, a_hung_cache_file_stalls_no_other_command)
{
    // A FIFO without a writer makes a read wait, as a file on a hung mount does. With as
    // many hung reads as the executor has threads, a read made on those threads would
    // leave none for any other command.
    server_goes_away();
    // With the server out of reach, api_get turns to the cache file, and that is where these reads
    // get stuck.
    auto ctx = pieces->context();
    const unsigned hung = Executor::global().io_thread_count();
    std::vector<fs::path> fifos;
    std::vector<std::future<Result<json>>> reads;
    for (unsigned i = 0; i < hung; ++i) {
        std::string path = "/hung/" + std::to_string(i);
        fifos.push_back(cached(path));
        // The FIFO must exist before its read starts. Otherwise the read would find no file and
        // fail at once instead of waiting.
        ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
        reads.push_back(spawn_task(api::api_get(ctx, path)));
    }
    // A write end opens only once its read has begun; it stays silent, so the read waits.
    std::vector<int> writers(hung, -1);
    // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for reading.
    // A descriptor of 0 or more therefore proves that its read has begun, and only the ones still
    // at -1 are tried again.
    bool all_waiting = wait_until([&] {
        for (unsigned i = 0; i < hung; ++i)
            if (writers[i] < 0) writers[i] = ::open(fifos[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return std::all_of(writers.begin(), writers.end(), [](int fd) { return fd >= 0; });
    });
    EXPECT_TRUE(all_waiting) << "the reads never reached the cache files";

    auto other = spawn_task(api::current_session(ctx));
    // Waits with a limit because a plain get() would hang the whole test program if the command
    // were stuck behind the reads.
    bool answered = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The reads are released before the result is checked, so they can end even if the command got
    // no answer. Writing "[7]" supplies the content and closing marks the end of the file; without
    // the close the readers would go on waiting.
    for (int fd : writers) {
        if (fd < 0) continue;
        EXPECT_EQ(::write(fd, "[7]", 3), 3);
        ::close(fd);
    }
    EXPECT_TRUE(answered) << "a command waited for the hung cache files";
    for (auto& read : reads) {
        auto r = read.get();
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, json::array({7}));
    }
}

TEST_F(RelayTest, connectivity_reports_no_time_for_a_missing_or_pre_1970_file)
{
    auto ctx = pieces->context();
    EXPECT_TRUE(await_task(api::connectivity(ctx))["cachedAtMs"].is_null());
    std::ofstream(cached("/home")) << "{}";
    // Both entries, access and modification time, are set to one day (86,400 seconds) before 1970.
    // Such a time would be negative, so null is reported instead of a huge unsigned number.
    struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cached("/home").c_str(), times, 0), 0);
    EXPECT_EQ(await_task(api::connectivity(ctx)), (json{{"cachedAtMs", nullptr}, {"online", true}}));
    // 1 second and 999,999,999 nanoseconds are 1999.999999 milliseconds. The expected 1999 shows
    // that the fraction is cut off, not rounded up to 2000.
    struct timespec epoch[2] = {{1, 999999999}, {1, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cached("/home").c_str(), epoch, 0), 0);
    EXPECT_EQ(await_task(api::connectivity(ctx))["cachedAtMs"], 1999);
}
