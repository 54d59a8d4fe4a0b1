// The relay commands, the offline cache and the online flag.
#include "api/offline_cache.h"
#include "api/relay.h"
#include "common/crypto.h"
#include "server_fixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

TEST(OfflineCachePaths, name_files_by_the_hash_of_the_exact_path)
{
    fs::path dir = "/cache";
    EXPECT_EQ(api::offline_cache_path(dir, "/home"), "/cache/2cc974af6afc822c42a4e914df05c697348b80420941f6b27561b2bf688587b7.json");
    EXPECT_NE(api::offline_cache_path(dir, "/games?page=1"), api::offline_cache_path(dir, "/games?page=2"));
    EXPECT_NE(api::offline_cache_path(dir, "/games"), api::offline_cache_path(dir, "/games/"));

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
    auto ticket = api::cache_ticket(dir);
    // A JSON string of n characters is n + 2 bytes of compact JSON.
    EXPECT_TRUE(api::store_cached_answer(dir, "/exact", json(std::string(api::kMaxCachedAnswerBytes - 2, 'a')), ticket));
    EXPECT_EQ(fs::file_size(api::offline_cache_path(dir, "/exact")), api::kMaxCachedAnswerBytes);
    EXPECT_FALSE(api::store_cached_answer(dir, "/over", json(std::string(api::kMaxCachedAnswerBytes - 1, 'a')), ticket));
    EXPECT_FALSE(fs::exists(api::offline_cache_path(dir, "/over")));

    EXPECT_TRUE(api::store_cached_answer(dir, "/home", json{{"b", 1}, {"a", 2}}, ticket));
    EXPECT_EQ(slurp(api::offline_cache_path(dir, "/home")), R"({"a":2,"b":1})");
    fs::create_directories(dir / "sub");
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
    auto write = [&](const char* path, const std::string& bytes) {
        std::ofstream(api::offline_cache_path(dir, path), std::ios::binary) << bytes;
    };
    write("/good", R"({"a":[1]})");
    write("/padded", std::string("{\"a\":1}\0\0\0", 10));  // NULs after a crash
    write("/deep", std::string(100'000, '[') + std::string(100'000, ']'));
    EXPECT_EQ(api::read_cached_answer(dir, "/good"), (json{{"a", {1}}}));
    EXPECT_EQ(api::read_cached_answer(dir, "/padded"), std::nullopt);
    EXPECT_EQ(api::read_cached_answer(dir, "/deep"), std::nullopt);
}

class RelayTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        pieces = std::make_unique<AppPieces>(test_dir("cache"));
        session = StoredSession{server().url(), server().issue_token("demo"), "demo", "user", std::string("u-demo")};
        pieces->sign_in_as(session);
    }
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
    EXPECT_EQ((*home)["stats"]["users"], 6);
    EXPECT_EQ(slurp(cached("/home")), to_compact_json(*home));
    auto seen = api::connectivity(ctx);
    EXPECT_EQ(seen["online"], true);
    ASSERT_TRUE(seen["cachedAtMs"].is_number_unsigned());
    EXPECT_NEAR(static_cast<double>(seen["cachedAtMs"].get<std::uint64_t>()), static_cast<double>(now_ms()), 60000.0);

    ASSERT_TRUE(await_task(api::api_get(ctx, "/notifications?limit=15")).ok());
    EXPECT_FALSE(fs::exists(cached("/notifications?limit=15")));
    EXPECT_TRUE(pieces->events.events().empty());  // it was online all along

    server_goes_away();
    auto offline_home = await_task(api::api_get(ctx, "/home"));
    ASSERT_TRUE(offline_home.ok());
    EXPECT_EQ(*offline_home, *home);
    auto uncached = await_task(api::api_get(ctx, "/games"));
    EXPECT_EQ(uncached.error().message(), "Quellmoor cannot reach the server right now.");
    EXPECT_EQ(uncached.error().kind(), ErrorKind::Unreachable);
    auto change = await_task(api::api_change(ctx, api::ChangeMethod::post, "/posts", json{{"body", "hi"}}));
    EXPECT_EQ(change.error().message(), "That needs a connection to the server.");
    EXPECT_FALSE(pieces->online);
    EXPECT_EQ(pieces->event_names(), std::vector<std::string>{"net://offline"});
    EXPECT_EQ(api::connectivity(ctx)["online"], false);
}

TEST_F(RelayTest, an_empty_2xx_body_is_unreachable_for_reads_but_null_for_changes)
{
    server().add_fault({{"path", "/api/t/empty"}, {"action", {{"body", ""}}}});
    auto ctx = pieces->context();
    std::ofstream(cached("/t/empty")) << R"({"from":"cache"})";
    auto read = await_task(api::api_get(ctx, "/t/empty"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, (json{{"from", "cache"}}));
    EXPECT_FALSE(pieces->online);

    for (auto method : {api::ChangeMethod::post, api::ChangeMethod::put, api::ChangeMethod::patch, api::ChangeMethod::del}) {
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
    const Case cases[] = {
        {{{"status", 404}, {"body", ""}}, "Not found"},
        {{{"status", 500}, {"json", {{"error", {{"message", "The archive is rebuilding its index"}}}}}}, "The archive is rebuilding its index"},
        {{{"body", "<html>maintenance</html>"}}, "Malformed response: "},
    };
    auto ctx = pieces->context();
    std::ofstream(cached("/t/x")) << "[1]";
    for (const auto& c : cases) {
        server().clear_faults();
        server().add_fault({{"path", "/api/t/x"}, {"action", c.action}});
        pieces->online = false;
        auto change = await_task(api::api_change(ctx, api::ChangeMethod::patch, "/t/x", json::object()));
        ASSERT_FALSE(change.ok());
        EXPECT_THAT(change.error().message(), ::testing::StartsWith(c.expected));
        EXPECT_FALSE(pieces->online);
        if (c.action.value("status", 200) != 200) {
            auto read = await_task(api::api_get(ctx, "/t/x"));
            EXPECT_EQ(read.error().message(), c.expected);
            EXPECT_FALSE(pieces->online);
        }
    }
    EXPECT_EQ(slurp(cached("/t/x")), "[1]");
    EXPECT_TRUE(pieces->events.events().empty());
}

TEST_F(RelayTest, a_change_without_a_body_sends_json_null)
{
    server().add_fault({{"path", "/api/games/g-kestrel/library"}, {"action", {{"json", {{"ok", true}}}}}});
    auto ctx = pieces->context();
    ASSERT_TRUE(await_task(api::api_change(ctx, api::ChangeMethod::post, "/games/g-kestrel/library", std::nullopt)).ok());
    auto r = server().last_request("/api/games/g-kestrel/library");
    EXPECT_EQ(r["body"], "null");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    ASSERT_TRUE(await_task(api::api_change(ctx, api::ChangeMethod::del, "/games/g-kestrel/library", std::nullopt)).ok());
    EXPECT_EQ(server().last_request("/api/games/g-kestrel/library")["bodyLength"], 0);
}

TEST_F(RelayTest, a_clear_during_a_read_keeps_that_answer_out_of_the_cache)
{
    server().add_fault({{"path", "/api/home"}, {"action", {{"delayMs", 700}, {"passThrough", true}}}});
    auto ctx = pieces->context();
    auto pending = std::async(std::launch::async, [&] { return await_task(api::api_get(ctx, "/home")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    api::clear_offline_cache(pieces->cache_dir);  // as a sign-out would
    auto answer = pending.get();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_FALSE(fs::exists(cached("/home")));
}

TEST_F(RelayTest, recheck_connection_asks_the_session_and_reports_the_flag)
{
    auto ctx = pieces->context();
    pieces->online = false;
    auto up = await_task(api::recheck_connection(ctx));
    ASSERT_TRUE(up.ok());
    EXPECT_TRUE(*up);
    EXPECT_EQ(pieces->event_names(), std::vector<std::string>{"net://online"});

    server().revoke(session.token);
    auto rejected = await_task(api::recheck_connection(ctx));
    ASSERT_TRUE(rejected.ok());
    EXPECT_FALSE(*rejected);
    EXPECT_FALSE(pieces->online);
    EXPECT_TRUE(pieces->in_memory());  // only verify_session signs out
    EXPECT_EQ(pieces->event_names(), (std::vector<std::string>{"net://online", "net://offline"}));

    pieces->events.clear();
    *pieces->session.write_blocking() = std::nullopt;
    EXPECT_EQ(await_task(api::recheck_connection(ctx)).error().message(), "Not signed in");
    EXPECT_EQ(await_task(api::api_get(ctx, "/home")).error().message(), "Not signed in");
    EXPECT_EQ(await_task(api::api_change(ctx, api::ChangeMethod::put, "/x", std::nullopt)).error().message(), "Not signed in");
    EXPECT_TRUE(pieces->events.events().empty());
    EXPECT_FALSE(pieces->online);
}

TEST_F(RelayTest, connectivity_reports_no_time_for_a_missing_or_pre_1970_file)
{
    auto ctx = pieces->context();
    EXPECT_TRUE(api::connectivity(ctx)["cachedAtMs"].is_null());
    std::ofstream(cached("/home")) << "{}";
    struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cached("/home").c_str(), times, 0), 0);
    EXPECT_EQ(api::connectivity(ctx), (json{{"cachedAtMs", nullptr}, {"online", true}}));
    struct timespec epoch[2] = {{1, 999999999}, {1, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cached("/home").c_str(), epoch, 0), 0);
    EXPECT_EQ(api::connectivity(ctx)["cachedAtMs"], 1999);
}
