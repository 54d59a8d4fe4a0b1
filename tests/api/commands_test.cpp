// The session and relay commands as the page calls them: by name, with JSON arguments,
// on the application state that start-up builds.
#include "lib/commands.h"
#include "lib/setup.h"
#include "server_fixture.h"

#include <fstream>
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
        // The address, the credential store and the empty data folder have to be in place before
        // setup_state_in runs, since the state is built from them. Setting them afterwards would
        // leave the commands working with whatever start-up had found.
        env.set("QUELLMOOR_TEST_SERVER_URL", server().url().c_str());
        store = std::make_shared<platform::MemoryCredentialStore>();
        platform::set_credential_store(store);
        auto dir = test_dir("data");
        fs::remove_all(dir);
        // The sink is handed to the state and to dispatch_command alike, so events from background
        // work and from commands end up in one recording.
        events = std::make_shared<shell::RecordingEventSink>();
        state = setup_state_in(dir, events);
    }
    void TearDown() override { platform::set_credential_store(nullptr); }

    // Calls a command and waits for its answer.
    shell::Answer call(const std::string& name, json args = json::object())
    {
        // The reply may come from another thread after dispatch_command has returned, so the
        // promise is shared with the callback. The wait below blocks the test until the answer is
        // there. A command has to answer exactly once, because setting the promise a second time
        // throws.
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        auto future = promise->get_future();
        shell::CommandCall c{name, std::move(args), shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
        EXPECT_TRUE(dispatch_command(c, state, events)) << name;
        return future.get();
    }

    // Kept as the concrete type so that tests can look up the stored secret directly, without
    // going through a command.
    std::shared_ptr<platform::MemoryCredentialStore> store;
    std::shared_ptr<shell::RecordingEventSink> events;
    std::shared_ptr<AppState> state;
};

}  // namespace

// The steps build on each other in one session: what is checked after signing out has meaning only
// because signing in, reading and caching worked before.
TEST_F(CommandFlowTest, a_member_signs_in_reads_changes_and_signs_out)
{
    EXPECT_EQ(call("current_session").value, json(nullptr));

    auto refused = call("sign_in", {{"username", "demo"}});
    EXPECT_FALSE(refused.ok);
    // The missing argument is found while the arguments are read, so the answer names the key and
    // the command and no sign-in is attempted.
    EXPECT_EQ(refused.value, "invalid args `password` for command `sign_in`: missing required key password");

    auto signed_in = call("sign_in", {{"username", "demo"}, {"password", "demo"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.value;
    // Two ordered_json objects are equal only if their members stand in the same order, so this
    // checks the order as well as the values. The same member is "id" here and "userId" in the
    // answer of current_session.
    EXPECT_EQ(signed_in.value, (ordered_json{{"id", "u-demo"}, {"username", "demo"}, {"role", "user"}}));
    EXPECT_EQ(call("current_session").value, (ordered_json{{"userId", "u-demo"}, {"username", "demo"}, {"role", "user"}}));
    EXPECT_TRUE(store->secret(api::credential_entry()).has_value());

    auto verified = call("verify_session");
    ASSERT_TRUE(verified.ok) << verified.value;
    EXPECT_EQ(verified.value["username"], "demo");

    auto home = call("api_get", {{"path", "/home"}});
    ASSERT_TRUE(home.ok) << home.value;
    EXPECT_TRUE(home.value.contains("continuePlaying"));
    // The successful read of "/home" has left a cached copy, and its time is now a number. After
    // signing out the same field is null again.
    EXPECT_TRUE(call("connectivity").value["cachedAtMs"].is_number());

    auto request = call("api_post", {{"path", "/requests"}, {"body", {{"title", "Glass Cathedral"}}}});
    ASSERT_TRUE(request.ok) << request.value;
    EXPECT_EQ(request.value, (json{{"created", false}, {"title", "Glass Cathedral"}}));
    auto vote = call("api_delete", {{"path", "/requests/r-1/vote"}});
    ASSERT_TRUE(vote.ok) << vote.value;
    EXPECT_EQ(vote.value["hasVoted"], false);
    auto missing = call("api_put", {{"path", "/posts/nope/reaction"}, {"body", {{"reaction", "like"}}}});
    EXPECT_FALSE(missing.ok);
    // The server's own sentence is passed on to the page unchanged, without the status or a word
    // about the network.
    EXPECT_EQ(missing.value, "That post is gone.");
    auto recheck = call("recheck_connection");
    EXPECT_EQ(recheck.value, true);

    auto out = call("sign_out");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, json(nullptr));
    EXPECT_EQ(call("current_session").value, json(nullptr));
    // Signing out has to remove the stored secret too and not just the session in memory;
    // otherwise the next start would find it.
    EXPECT_FALSE(store->secret(api::credential_entry()).has_value());
    EXPECT_EQ(call("connectivity").value, (json{{"cachedAtMs", nullptr}, {"online", true}}));
    EXPECT_EQ(call("api_get", {{"path", "/home"}}).value, "Not signed in");
    // Online the whole time: the flag never changed (the push channel's events may come and go).
    for (const auto& [name, payload] : events->events()) EXPECT_NE(name.rfind("net://", 0), 0u) << name;
}

namespace {

// The member names of a JSON object's text, in the order the text gives them.
std::vector<std::string> keys_of(const std::string& object_text)
{
    std::vector<std::string> keys;
    // The ordered variant is needed here: plain nlohmann::json sorts its keys, so a record sent in
    // the wrong order would look the same as a correct one.
    const auto object = nlohmann::ordered_json::parse(object_text);
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

using Keys = std::vector<std::string>;

// The lists below fix both the spelling and the order of the members. A field added, renamed or
// moved in a record makes the comparison fail until its list is changed as well.
const Keys kUserInfo{"id", "username", "role"};
const Keys kInstalledGame{"gameId", "title", "installPath", "executable", "sizeBytes", "installedAt", "saveBaseSha256"};
const Keys kSettings{"installDir",          "extraInstallDirs", "syncSaves",     "autoSyncOnExit",
                     "autoSyncIntervalMinutes", "autoSyncOnStart", "promptOnSaveConflict", "shareActivity",
                     "minimizeOnLaunch",    "downloadConcurrency", "verifyDownloads", "themePreset",
                     "themeAccent",         "libraryView",      "useLogoTitles"};
// Used for the answer of list_downloads and for the progress event, which have to carry the same
// record. Its names are written with underscores, unlike those of the installed game above.
const Keys kSnapshot{"game_id",         "title",           "status",          "total_bytes", "downloaded_bytes",
                     "finished_bytes",  "bytes_per_second", "files_total",    "files_completed", "current_file",
                     "destination",     "error",           "sources"};

}  // namespace

TEST_F(CommandFlowTest, answers_and_events_carry_each_record_in_its_declared_order)
{
    const fs::path library = test_dir("order-library");
    // The game's own folder holds its saves: no folder of the member's needs allowing.
    const fs::path saves = library / "Moss" / "saves";
    fs::remove_all(library);
    fs::create_directories(library / "Moss" / "bin");
    std::ofstream(library / "Moss" / "bin" / "moss.exe") << "MZ";
    fs::create_directories(saves);
    std::ofstream(saves / "slot1.sav") << "progress";

    // Each answer as the page receives it: the text of the value, and where in it the record stands.
    auto text = [&](const std::string& name, json args = json::object()) {
        // The text is returned even if the command failed, and the failure is recorded with the
        // command's name. The order of members can be checked only on text or on an ordered value.
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
        return a.value.dump();
    };
    // An empty list gives "{}", an object without keys, so the row concerned fails in the
    // comparison and the other rows are still checked.
    auto first = [](const std::string& list_text) {
        auto list = nlohmann::ordered_json::parse(list_text);
        return list.empty() ? std::string("{}") : list[0].dump();
    };
    auto member = [](const std::string& object_text, const char* key) {
        return nlohmann::ordered_json::parse(object_text)[key].dump();
    };

    const std::string user = text("sign_in", {{"username", "demo"}, {"password", "demo"}});
    // The whole settings object is sent back with one member changed. Parsing into plain json
    // sorts its keys, which does no harm, because the order under test is that of the answer.
    json patch = json::parse(text("get_settings"));
    patch["installDir"] = library.string();
    const std::string settings = text("update_settings", {{"patch", patch}});
    const std::string linked =
        text("link_installed", {{"gameId", "g-moss"}, {"title", "Moss"}, {"path", (library / "Moss").string()}});
    *state->launcher->running.write_blocking() = {
        {"g-moss", RunningGame{"g-moss", "Moss", "s-1", "2024-05-01T12:00:00Z", 0}}};
    // The template stands for the "saves" folder below the game's own, the one that holds
    // slot1.sav.
    const json rule{{"pathTemplate", "{install}/saves"}};
    const std::string import_scan = text("scan_for_import", {{"roots", json::array({library.string()})}});
    const std::string status = text("save_status", {{"gameId", "g-moss"}, {"rule", rule}});
    const std::string probes = text("test_download_sources", {{"gameId", "g-paper"}});
    // start_download answers null at once and its progress arrives as events, so the record has to
    // be waited for below.
    ASSERT_TRUE(text("start_download", {{"gameId", "g-paper"}, {"destination", library.string()}}) == "null");
    // A progress event that lists the sources, so the records inside it show their order too.
    std::string progress;
    ASSERT_TRUE(wait_until([&] {
        // Events whose list of sources is still empty are passed over, because the last row needs
        // a source to look into. Without a break, the latest match is the one kept.
        for (const auto& [name, payload] : events->texts())
            if (name == "download://progress" && !json::parse(payload)["sources"].empty()) progress = payload;
        return !progress.empty();
    }));

    struct Case {
        const char* what;
        std::string object;
        Keys keys;
    };
    // The commands written inside this table run while it is being filled, from the top down. The
    // game marked as running and the download must therefore be set up before it, or running_game
    // and list_downloads would have no record to show.
    const Case cases[] = {
        {"sign_in", user, kUserInfo},
        {"verify_session", text("verify_session"), kUserInfo},
        {"current_session", text("current_session"), {"userId", "username", "role"}},
        {"get_settings", text("get_settings"), kSettings},
        {"update_settings", settings, kSettings},
        {"link_installed", linked, kInstalledGame},
        {"list_installed", first(text("list_installed")), kInstalledGame},
        {"running_game", text("running_game"), {"gameId", "title", "sessionId", "startedAt", "seconds", "startedBy"}},
        {"list_storage_locations", first(text("list_storage_locations")),
         {"path", "is_default", "available_bytes", "total_bytes", "warning"}},
        {"disk_usage", text("disk_usage"), {"available_bytes", "total_bytes"}},
        {"scan_install_candidates", first(text("scan_install_candidates", {{"roots", json::array({library.string()})}})),
         {"path", "name", "sizeBytes", "executable", "executableCount"}},
        {"scan_for_import", import_scan, {"roots", "candidates"}},
        {"scan_for_import roots", first(member(import_scan, "roots")), {"path", "exists", "found"}},
        {"inspect_local_save", text("inspect_local_save", {{"rule", rule}, {"installDir", (library / "Moss").string()}}),
         {"root", "fileCount", "sizeBytes", "sha256", "capturedAt"}},
        {"save_status", status, {"remote", "local"}},
        {"test_download_sources", first(probes),
         {"node_id", "label", "direct", "ok", "latency_ms", "bytes_per_second", "detail"}},
        {"list_downloads", first(text("list_downloads")), kSnapshot},
        {"download://progress", progress, kSnapshot},
        {"download://progress sources", first(member(progress, "sources")), {"node_id", "label", "status", "detail"}},
    };
    // The comparison covers names, number and order at once, and prints the whole object so that a
    // difference can be seen without running the command again.
    for (const auto& c : cases) EXPECT_EQ(keys_of(c.object), c.keys) << c.what << ": " << c.object;
}
