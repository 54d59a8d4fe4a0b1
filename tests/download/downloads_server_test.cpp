// The download commands and the source probes as the page calls them, against the
// fake archive with its demo packages and its two peer hosts.
#include "api/manifest.h"
#include "download/engine/runner.h"
#include "download/sources/probe.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "server_fixture.h"

#include <future>

using namespace qm;
using namespace qm::testing;
using json = nlohmann::json;

namespace {

// Calls the commands by name through dispatch_command and checks the answer, the queue file on
// disk and the request log of the test server. SetUp builds an application state whose queue no
// runner serves and signs in with a token issued by that server; call() then waits for the reply,
// and ok() also expects it to be a success. Where a test needs a special server answer, it adds a
// fault matched on the request path. The uninstall test starts a runner of its own, and two probe
// tests skip the commands and call test_download_sources directly.
class DownloadCommandTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
        // Process-wide, hence the reset in TearDown; the in-memory store keeps these tests away
        // from the system's credentials.
        platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
        data = test_dir("data");
        // Emptied so that a queue file found later was written by this test; one test relies on
        // there being none.
        fs::remove_all(data);
        library = test_dir("library");
        fs::remove_all(library);
        events = std::make_shared<shell::RecordingEventSink>();
        // Reads data, and must come before sign_in(), which writes the token fetched in between
        // into this state's session.
        state = state_without_runner();
        token = server().issue_token("demo");
        sign_in();
    }
    void TearDown() override { platform::set_credential_store(nullptr); }

    // The application state as start-up builds it, but with nobody running the queue:
    // these tests play the runner's part themselves.
    std::shared_ptr<AppState> state_without_runner()
    {
        fs::create_directories(data);
        // The queue's client source and the application state share this one session, so sign_in()
        // and sign_out() take effect for both.
        auto session = std::make_shared<SessionLock>();
        auto queue = std::make_shared<DownloadQueue>(data / "download-queue.json", make_client_source(session));
        return std::make_shared<AppState>(data, session, queue,
                                          std::make_shared<RegistryStore>(data / "installed.json", InstalledGames{}),
                                          std::make_shared<LauncherState>(), make_shared_flag(false), make_shared_flag(false),
                                          make_shared_flag(true),
                                          std::make_shared<const fs::path>(data / "offline" / "responses"),
                                          default_settings(), std::make_shared<places::Approvals>(data / "save-approvals.json"));
    }
    void sign_in() { *state->session->write_blocking() = StoredSession{server().url(), token, "demo", "user", "u-demo"}; }
    void sign_out() { *state->session->write_blocking() = std::nullopt; }

    shell::Answer call(const std::string& name, json args = json::object())
    {
        // std::promise cannot be copied, so the reply holds it through a shared pointer and can be
        // copied and called later, from another thread too. It may be called once; a second
        // set_value would throw.
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        auto future = promise->get_future();
        shell::CommandCall c{name, std::move(args), shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
        EXPECT_TRUE(dispatch_command(c, state, events)) << name;
        return future.get();
    }
    json ok(const std::string& name, json args = json::object())
    {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.value;
        return a.value;
    }
    json listed()
    {
        return ok("list_downloads");
    }
    // Counts over the whole log since it was last cleared; to see one command's share, compare
    // with a count taken before it.
    int count_requests(const std::string& path)
    {
        int n = 0;
        for (const auto& r : server().requests())
            if (r["path"] == path) ++n;
        return n;
    }
    // The demo sources of a game, as the member's client would get them.
    json demo_sources(const std::string& game)
    {
        // Fetch these before adding a fault for the same path, which would otherwise answer here.
        auto client = ApiClient::create(server().url(), token);
        return await_task(client->get("/games/" + game + "/sources")).value();
    }
    ApiClient client() { return ApiClient::create(server().url(), token).value(); }

    fs::path data, library;
    std::shared_ptr<shell::RecordingEventSink> events;
    std::shared_ptr<AppState> state;
    std::string token;
};

}  // namespace

TEST_F(DownloadCommandTest, a_game_is_queued_listed_paused_requeued_canceled_and_cleared)
{
    EXPECT_EQ(ok("start_download", {{"gameId", "g-paper"}, {"destination", library.string()}}), json(nullptr));
    json list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["game_id"], "g-paper");
    EXPECT_EQ(list[0]["title"], "Paper Kingdoms");
    EXPECT_EQ(list[0]["status"], "queued");
    EXPECT_EQ(list[0]["files_total"], 1);
    EXPECT_EQ(list[0]["destination"], library.string());
    EXPECT_GT(list[0]["total_bytes"].get<std::uint64_t>(), 20u * 1024 * 1024);
    auto file = json::parse(read_file(data / "download-queue.json").value());
    EXPECT_EQ(file["entries"][0]["files"], json::array({"Paper Kingdoms.zip"}));
    EXPECT_EQ(file["entries"][0]["kind"], "archive");

    // In progress: the manifest is fetched again before the refusal.
    int before = count_requests("/api/games/g-paper/manifest");
    auto again = call("start_download", {{"gameId", "g-paper"}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "That game is already downloading");
    EXPECT_EQ(count_requests("/api/games/g-paper/manifest"), before + 1);
    sign_out();
    // The entry is still queued, so a manifest would have to be fetched and the missing session is
    // what gets reported. An ended entry, below, needs neither.
    EXPECT_EQ(call("start_download", {{"gameId", "g-paper"}}).value, "Not signed in");

    EXPECT_EQ(ok("pause_download", {{"gameId", "g-paper"}}), true);
    EXPECT_EQ(listed()[0]["status"], "paused");
    EXPECT_EQ(ok("pause_download", {{"gameId", "g-none"}}), false);

    // Ended: queued again in place, signed out, without a request, whatever the destination.
    server().clear_log();
    // Paused counts as ended here, unlike queued, which was refused above.
    EXPECT_EQ(ok("start_download", {{"gameId", "g-paper"}, {"destination", "/elsewhere"}}), json(nullptr));
    EXPECT_TRUE(server().requests().empty());
    auto requeued = json::parse(read_file(data / "download-queue.json").value())["entries"][0];
    EXPECT_EQ(requeued["status"], "queued");
    EXPECT_EQ(requeued["root"], library.string());
    EXPECT_EQ(requeued["added_at"], file["entries"][0]["added_at"]);

    EXPECT_EQ(ok("cancel_download", {{"gameId", "g-paper"}, {"deleteFiles", nullptr}}), true);
    EXPECT_EQ(listed()[0]["status"], "canceled");
    EXPECT_EQ(ok("clear_download", {{"gameId", "g-paper"}, {"deleteFiles", true}}), json(nullptr));
    EXPECT_EQ(listed(), json::array());
    EXPECT_EQ(json::parse(read_file(data / "download-queue.json").value())["entries"], json::array());

    auto bad = call("cancel_download", {{"gameId", "g-paper"}, {"deleteFiles", "yes"}});
    EXPECT_FALSE(bad.ok);
    // rfind from position 0 can match only at the very start, so this compares the beginning and
    // leaves the rest of the message open.
    EXPECT_EQ(bad.value.get<std::string>().rfind("invalid args `deleteFiles` for command `cancel_download`", 0), 0u);
}

TEST_F(DownloadCommandTest, uninstalling_a_game_dismisses_its_finished_download)
{
    state->settings.write_blocking()->install_dir = library / "games";
    // Stopped with the test, however it ends.
    struct Runner {
        std::shared_ptr<DownloadQueue> queue;
        std::future<void> done = spawn_queue_runner(nullptr, queue);
        ~Runner()
        {
            // The stop has to come first: the runner's future becomes ready when it ends. The 60
            // seconds bound the wait. A destructor does this because a failed ASSERT returns from
            // the test early.
            queue->stop_runner();
            EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the runner did not stop";
        }
    } runner{state->downloads};
    for (const char* game : {"g-kestrel", "g-moss"})
        EXPECT_EQ(ok("start_download", {{"gameId", game}, {"destination", library.string()}}), json(nullptr));
    ASSERT_TRUE(wait_until([&] {
        json list = listed();
        return list.size() == 2 && list[0]["status"] == "completed" && list[1]["status"] == "completed";
    }));
    json kestrel = listed()[0];
    ASSERT_EQ(kestrel["game_id"], "g-kestrel");
    auto installed = call("finish_install", {{"gameId", "g-kestrel"}, {"title", kestrel["title"]},
                                              {"downloadedPath", kestrel["destination"]}});
    ASSERT_TRUE(installed.ok) << installed.value;

    EXPECT_EQ(ok("uninstall_game", {{"gameId", "g-kestrel"}}), json(nullptr));
    // Nothing is left for the next start to install again; another game's entry stays.
    json list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["game_id"], "g-moss");
    auto file = json::parse(read_file(data / "download-queue.json").value());
    ASSERT_EQ(file["entries"].size(), 1u);
    EXPECT_EQ(file["entries"][0]["game_id"], "g-moss");
}

TEST_F(DownloadCommandTest, a_new_entry_follows_the_manifest_and_the_install_folder)
{
    json manifest = {
        {"gameId", "g-odd"},
        {"title", "..."},
        {"kind", "folder"},
        {"totalBytes", 3},
        {"files", json::array({{{"id", "a"}, {"path", "../../etc/passwd"}, {"sizeBytes", 1}},
                               {{"id", "b"}, {"path", "bin\\game.exe"}, {"sizeBytes", 2}}})},
        {"token", "t"},
    };
    // The path is matched in its encoded form: the slash in g-1/2 travels as %2F, or it would
    // split the id into two segments.
    server().add_fault({{"path", "/api/games/g-1%2F2/manifest"}, {"action", {{"json", manifest}}}});
    state->settings.write_blocking()->install_dir = library;
    // With a null destination the install folder set above is used, so the root below is
    // library/download, "download" standing in for a title of dots.
    EXPECT_EQ(ok("start_download", {{"gameId", "g-1/2"}, {"destination", nullptr}}), json(nullptr));
    EXPECT_EQ(server().requests().back()["target"], "/api/games/g-1%2F2/manifest");

    auto e = json::parse(read_file(data / "download-queue.json").value())["entries"][0];
    EXPECT_EQ(e["game_id"], "g-odd");  // the manifest's id, not the argument
    EXPECT_EQ(e["root"], (library / "download").string());
    EXPECT_EQ(e["files"], json::array({"bin/game.exe"}));
    EXPECT_EQ(e["files_total"], 2);
    EXPECT_EQ(e["auto_resume"], false);
}

TEST_F(DownloadCommandTest, manifest_failures_are_the_answer_and_change_nothing)
{
    server().clear_log();
    auto absent = call("start_download", {{"gameId", "g-lanterns"}});
    EXPECT_EQ(absent.value, "That game has no download package yet.");
    auto climbing = call("start_download", {{"gameId", "../auth/session"}});
    EXPECT_EQ(climbing.value, "That game is not in the archive.");
    // Encoded slashes keep the argument a single segment, so the server sees an odd game id and
    // not a path under /api/auth/session.
    EXPECT_EQ(server().requests().back()["target"], "/api/games/..%2Fauth%2Fsession/manifest");
    // Two dots hold nothing to encode and would still mean the parent folder in a URL, so this id
    // is refused before a request is made.
    EXPECT_FALSE(call("start_download", {{"gameId", ".."}}).ok);
    EXPECT_EQ(server().requests().size(), 2u);  // ".." never left this machine

    // A repeated key, a second value after the first, and a number sent as a string. A lenient
    // parser would take the first one, keeping one of the titles; here each fails as a whole.
    const char* bodies[] = {
        R"({"gameId":"g","title":"t","title":"u","kind":"archive","totalBytes":1,"files":[],"token":"x"})",
        R"({"gameId":"g","title":"t","kind":"archive","totalBytes":1,"files":[],"token":"x"} {})",
        R"({"gameId":"g","title":"t","kind":"archive","totalBytes":"1","files":[],"token":"x"})",
    };
    for (const char* body : bodies) {
        server().clear_faults();
        server().add_fault({{"path", "/api/games/g-moss/manifest"}, {"action", {{"body", body}}}});
        EXPECT_EQ(call("start_download", {{"gameId", "g-moss"}}).value, "Network error: error decoding response body") << body;
    }
    EXPECT_EQ(listed(), json::array());
    EXPECT_FALSE(fs::exists(data / "download-queue.json"));
}

TEST_F(DownloadCommandTest, the_speed_test_measures_the_server_and_both_peers_and_reports_them)
{
    json results = ok("test_download_sources", {{"gameId", "g-paper"}});
    ASSERT_EQ(results.size(), 3u) << results;  // node-c has no grant: not probed
    EXPECT_EQ(results[0]["node_id"], nullptr);
    EXPECT_EQ(results[0]["label"], "Quellmoor server");
    EXPECT_EQ(results[0]["direct"], false);
    EXPECT_EQ(results[1]["node_id"], "node-a");
    EXPECT_EQ(results[1]["label"], "Attic shelf");
    EXPECT_EQ(results[2]["node_id"], "node-b");
    for (const auto& r : results) {
        EXPECT_EQ(r["ok"], true) << r;
        EXPECT_EQ(r["detail"], nullptr);
        EXPECT_GT(r["latency_ms"].get<double>(), 0.0);
        EXPECT_GT(r["bytes_per_second"].get<double>(), 0.0);
    }

    auto issued = server().last_request("/api/download/g-paper/token");
    EXPECT_EQ(issued["method"], "POST");
    EXPECT_EQ(issued["bodyLength"], 0);
    EXPECT_EQ(issued["headers"]["authorization"], "Bearer " + token);
    auto file = server().last_request("/api/download/g-paper/files/f-paper-1");
    // Byte ranges include both ends, so 0-2097151 is 2097152 bytes, 2 MiB, the same amount the
    // peers are asked for in bytes=2097152.
    EXPECT_EQ(file["headers"]["range"], "bytes=0-2097151");
    // The session token was sent with the token request above; the file download must go out
    // without it, and so must the probe to a peer.
    EXPECT_FALSE(file["headers"].contains("authorization"));
    auto probe = server().last_request("/peer/node-a/probe/g-paper/f-paper-1");
    // The peer listens on a loopback address of its own, which shows the probe went to that host
    // and not through the archive.
    EXPECT_EQ(probe["localAddress"], "127.0.0.2");
    EXPECT_EQ(probe["query"].get<std::string>().rfind("bytes=2097152&grant=", 0), 0u);
    EXPECT_FALSE(probe["headers"].contains("authorization"));

    auto report = server().last_request("/api/games/g-paper/sources/report");
    EXPECT_EQ(report["headers"]["content-type"], "application/json");
    json body = json::parse(report["body"].get<std::string>());
    // Rebuilds the report from the answer the page got, so both must carry the same measurements:
    // a null node_id becomes no id, and direct becomes the transport name.
    std::vector<SourceReportResult> expected;
    for (const auto& r : results)
        expected.push_back({r["node_id"].is_null() ? std::nullopt : std::optional<std::string>(r["node_id"]),
                            r["direct"] ? "direct" : "proxy", r["latency_ms"].get<double>(),
                            r["bytes_per_second"].get<double>(), true, std::nullopt});
    // Compared as text, so key order and the printed digits of each number have to agree too.
    EXPECT_EQ(report["body"], to_compact_json(api::source_report_body(expected, {})));
    EXPECT_EQ(body["results"][0]["transport"], "proxy");
    // A missing detail is left out of the report, whereas the page gets it as null.
    EXPECT_FALSE(body["results"][0].contains("detail"));
}

TEST_F(DownloadCommandTest, no_file_to_probe_means_no_further_request)
{
    server().clear_log();
    // A game without a file gives an empty list, not an error: no token is requested and no report
    // is sent.
    EXPECT_EQ(ok("test_download_sources", {{"gameId", "g-lanterns"}}), json::array());
    auto log = server().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/api/games/g-lanterns/sources");

    sign_out();
    EXPECT_EQ(call("test_download_sources", {{"gameId", "g-paper"}}).value, "Not signed in");
    sign_in();
    // Without the list of sources there is nothing to measure, so this fails the whole command; a
    // single source that fails is only a row with ok false.
    server().add_fault({{"path", "/api/games/g-paper/sources"}, {"action", {{"status", 503}}}});
    EXPECT_EQ(call("test_download_sources", {{"gameId", "g-paper"}}).value, "Server returned 503 Service Unavailable");
}

TEST_F(DownloadCommandTest, a_refused_token_still_probes_the_peers_and_reports)
{
    // Refuses the server's token, so its row fails with the message in the envelope, and the file
    // itself is never asked for.
    server().add_fault({{"path", "/api/download/g-moss/token"}, {"action", {{"status", 403}, {"envelope", "No downloads for you."}}}});
    server().add_fault({{"path", "/peer/node-b/probe/g-moss/f-moss-1"}, {"action", {{"status", 404}}}});
    json results = ok("test_download_sources", {{"gameId", "g-moss"}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], json::parse(R"({"node_id":null,"label":"Quellmoor server","direct":false,"ok":false,)"
                                      R"("latency_ms":null,"bytes_per_second":null,"detail":"No downloads for you."})"));
    EXPECT_EQ(count_requests("/api/download/g-moss/files/f-moss-1"), 0);
    EXPECT_EQ(results[1]["ok"], true);
    EXPECT_EQ(results[2]["ok"], false);
    EXPECT_EQ(results[2]["detail"], "refused with HTTP 404");
    // The peer did answer, if only with 404, so there is a latency; a refusal yields no speed.
    EXPECT_TRUE(results[2]["latency_ms"].is_number());
    EXPECT_EQ(results[2]["bytes_per_second"], nullptr);

    json body = json::parse(server().last_request("/api/games/g-moss/sources/report")["body"].get<std::string>());
    EXPECT_EQ(body["delivered"], json::array());
    EXPECT_EQ(body["results"][0]["detail"], "No downloads for you.");
    EXPECT_EQ(body["results"][0]["nodeId"], nullptr);
    EXPECT_EQ(body["results"][2]["detail"], "refused with HTTP 404");
    EXPECT_EQ(body["results"][2]["transport"], "direct");
}

TEST_F(DownloadCommandTest, failed_probes_are_worded_by_how_they_failed)
{
    json listed = demo_sources("g-moss");
    json a = listed["sources"][1], b = listed["sources"][2];
    ASSERT_EQ(a["nodeId"], "node-a");
    ASSERT_EQ(b["nodeId"], "node-b");
    // Variants of working peers, so that only the changed fields can explain the outcome: nothing
    // is expected to listen on port 1, ftp is not HTTP, and the last has no grant.
    json closed = a;
    closed["nodeId"] = "closed";
    closed["label"] = "";
    closed["probeUrl"] = "http://127.0.0.1:1/probe";
    json not_http = a;
    not_http["nodeId"] = "ftp";
    not_http["probeUrl"] = "ftp://127.0.0.2/probe";
    json no_grant = b;
    no_grant.erase("grant");
    listed["sources"] = json::array({a, b, closed, not_http, no_grant});
    server().add_fault({{"path", "/api/games/g-moss/sources"}, {"action", {{"json", listed}}}});
    // Promises 5000 bytes and breaks off after 1000, a failure in mid-transfer. Node-b, below,
    // sends its headers and then stalls, so it is the client's own timeout that ends it.
    server().add_fault({{"path", "/peer/node-a/probe/g-moss/f-moss-1"},
                        {"action", {{"status", 200}, {"body", std::string(5000, 'x')}, {"cutAfter", 1000}}}});
    server().add_fault({{"path", "/peer/node-b/probe/g-moss/f-moss-1"},
                        {"action", {{"status", 200}, {"body", "late"}, {"stallAfterHeaders", true}, {"stallMs", nullptr}}}});

    auto c = client();
    // Called directly to pass a timeout of 500 ms, which keeps the stalled peer from holding up
    // the test.
    auto results = await_task(test_download_sources(c, "g-moss", std::chrono::milliseconds(500)));
    ASSERT_TRUE(results.ok());
    // Five sources are given, two are left out and the server's own row comes in front: 5 - 2 + 1
    // = 4.
    ASSERT_EQ(results->size(), 4u);  // the ftp address and the source without a grant are left out
    EXPECT_TRUE((*results)[0].ok);
    EXPECT_EQ((*results)[1].detail, "the connection failed");
    EXPECT_EQ((*results)[2].detail, "timed out");
    EXPECT_EQ((*results)[3].node_id, "closed");
    EXPECT_EQ((*results)[3].label, "Node");
    EXPECT_EQ((*results)[3].detail, "could not be reached");
    EXPECT_FALSE((*results)[3].latency_ms.has_value());
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE((*results)[i].ok);
        EXPECT_FALSE((*results)[i].bytes_per_second.has_value());
    }
    json body = json::parse(server().last_request("/api/games/g-moss/sources/report")["body"].get<std::string>());
    EXPECT_EQ(body["results"].size(), 4u);
}

TEST_F(DownloadCommandTest, grants_reach_the_hosts_percent_encoded)
{
    // The demo grants are standard Base64 with a signature that always ends in "=":
    // the peer accepts one only when "+", "/" and "=" arrive encoded.
    auto c = client();
    auto results = await_task(test_download_sources(c, "g-paper"));
    ASSERT_TRUE(results.ok());
    EXPECT_TRUE((*results)[1].ok) << (*results)[1].detail.value_or("");
    std::string query = server().last_request("/peer/node-a/probe/g-paper/f-paper-1")["query"];
    // Skips the seven characters of &grant= and takes the rest of the query, which works because
    // grant is its last parameter.
    std::string grant = query.substr(query.find("&grant=") + 7);
    EXPECT_NE(grant.find("%3D"), std::string::npos) << grant;
    // A bare plus sign would commonly be read as a space in a query, giving the peer a different
    // grant.
    EXPECT_EQ(grant.find_first_of("+/="), std::string::npos) << grant;
}

TEST_F(DownloadCommandTest, a_probe_redirected_away_from_http_is_not_followed)
{
    json listed = demo_sources("g-moss");
    listed["sources"] = json::array({listed["sources"][1]});
    server().add_fault({{"path", "/api/games/g-moss/sources"}, {"action", {{"json", listed}}}});
    server().add_fault({{"path", "/peer/node-a/probe/g-moss/f-moss-1"},
                        {"action", {{"redirect", {{"to", "file:///etc/hostname"}}}}}});
    json results = ok("test_download_sources", {{"gameId", "g-moss"}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1]["ok"], false);
    // The redirect target is not an HTTP address, so the probe ends there and is worded like a
    // broken connection, with no speed.
    EXPECT_EQ(results[1]["detail"], "the connection failed");
    EXPECT_EQ(results[1]["bytes_per_second"], nullptr);
}
