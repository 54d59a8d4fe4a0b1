/*
 * Runs the settings commands and open_external the way the client routes them, waiting for each
 * coroutine to finish. For settings, one patch is sent and its effect is compared in four places
 * that have to agree: the answer, settings.json, the record in memory and the download limits.
 * Refused patches, failed writes and held writes must leave those places unchanged or in order.
 * The open_external test swaps in an opener that notes what it is given, so no real link is
 * opened.
 */
#include "lib/cmd_settings.h"

#include "lib/setup.h"
#include "platform/opener.h"

#include "noting_opener.h"
#include "atomic_write_gate.h"
#include "temp_home.h"
#include "wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

class SettingsCommands : public qm::testing::TempHome {
protected:
    // Looks the command up by name and blocks until its coroutine has answered. The lookup is
    // checked with EXPECT because gtest's ASSERT macros only work in functions returning void. The
    // context gets whatever `state` holds at that moment, so a test assigns `state` first.
    Result<json> call(const char* name, json args)
    {
        auto fn = find_command(name);
        EXPECT_TRUE(fn.has_value()) << name << " is routed";
        CommandContext ctx(name, std::move(args), state, std::make_shared<shell::RecordingEventSink>());
        return qm::testing::run_result((*fn)(ctx));
    }

    // Empty until a test assigns setup_state(). Assigning it a second time over the same data
    // folder plays a restart of the client.
    std::shared_ptr<AppState> state;
};

// A patch in which many values need correcting; expected_record() is what must come out of it. A
// change to one calls for a change to the other.
json patch_json()
{
    // "/more/" repeats "/more", "" is empty and "/games/" is the install folder again, so "/more"
    // is the one extra folder left. The interval 3 is raised to 5, the concurrency 0 to 1, and
    // "List" becomes "grid". The accent "#12345" is not taken over, and `unknownKey` is ignored
    // rather than refused.
    return json{{"installDir", "/games"},     {"extraInstallDirs", {"/more", "/more/", "", "/games/"}},
                {"syncSaves", false},         {"autoSyncIntervalMinutes", 3},
                {"promptOnSaveConflict", true}, {"shareActivity", false},
                {"minimiseOnLaunch", false},  {"downloadConcurrency", 0},
                {"verifyDownloads", false},   {"themeAccent", "#12345"},
                {"libraryView", "List"},      {"unknownKey", 1}};
}

Settings expected_record()
{
    // Fields not set here, such as the theme accent, must come out of the patch with their default
    // value.
    Settings s;
    s.install_dir = "/games";
    s.extra_install_dirs = {"/more"};
    s.sync_saves = false;
    s.auto_sync_interval_minutes = 5;
    s.share_activity = false;
    s.minimize_on_launch = false;
    s.download_concurrency = 1;
    s.verify_downloads = false;
    s.library_view = "grid";
    return s;
}

}  // namespace

TEST_F(SettingsCommands, update_stores_the_normalised_record_and_a_restart_shows_it_again)
{
    state = setup_state();
    auto before = call("get_settings", json::object());
    ASSERT_TRUE(before.ok());
    // Compared as parsed JSON, so the layout of the text does not matter. A fresh home has to
    // answer with the defaults.
    EXPECT_EQ(*before, json::parse(*write_settings(default_settings())));

    auto answer = call("update_settings", json{{"patch", patch_json()}});
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, json::parse(*write_settings(expected_record())));
    // The patch may spell this key with an "s", but the answer must not repeat that spelling.
    EXPECT_FALSE(answer->contains("minimiseOnLaunch"));
    EXPECT_FALSE(answer->contains("unknownKey"));
    EXPECT_EQ(contents("settings.json"), *write_settings_file(expected_record()));
    // The data folder must hold no temporary file from the atomic write once the update has
    // answered.
    for (const auto& e : fs::directory_iterator(data_dir))
        EXPECT_FALSE(is_atomic_write_leftover(data_dir / "settings.json", {}, e.path().filename().string())) << e.path();
    EXPECT_EQ(*state->settings.read_blocking(), expected_record());
    EXPECT_EQ(state->downloads->concurrency.load(), 1u);
    EXPECT_FALSE(state->downloads->verify.load());
    EXPECT_EQ(*call("get_settings", json::object()), *answer);

    // The new state can know the record only from settings.json. The concurrency of 1 shows that
    // start-up also hands the stored limits to the downloads.
    state = setup_state();
    EXPECT_EQ(*state->settings.read_blocking(), expected_record());
    EXPECT_EQ(state->downloads->concurrency.load(), 1u);
}

TEST_F(SettingsCommands, a_refused_patch_changes_nothing)
{
    state = setup_state();
    // A good patch goes in first, so the stored record differs from the defaults. A refusal that
    // reset the settings would then be noticed as well as one that applied part of the patch.
    ASSERT_TRUE(call("update_settings", json{{"patch", patch_json()}}).ok());
    const std::string file = contents("settings.json");

    struct Case {
        json args;
        const char* error;
    };
    json lacking = patch_json();
    lacking.erase("installDir");
    json both = patch_json();
    // patch_json() already carries `minimiseOnLaunch`. Both spellings name one field, so sending
    // the two together counts as a duplicate.
    both["minimizeOnLaunch"] = true;
    json fraction = patch_json();
    // A fraction is a type error and is refused, unlike the whole number 0, which is corrected to
    // 1.
    fraction["downloadConcurrency"] = 1.5;
    const Case cases[] = {
        {json{{"patch", lacking}}, "invalid args `patch` for command `update_settings`: missing field `installDir`"},
        {json{{"patch", both}}, "invalid args `patch` for command `update_settings`: duplicate field `minimizeOnLaunch`"},
        {json{{"patch", fraction}},
         "invalid args `patch` for command `update_settings`: invalid type: floating point, expected u64"},
        {json::object(), "invalid args `patch` for command `update_settings`: missing required key patch"},
    };
    for (const auto& c : cases) {
        auto r = call("update_settings", c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.error);
        // Checked after every refusal, so one bad case cannot hide behind the next.
        EXPECT_EQ(contents("settings.json"), file);
        EXPECT_EQ(*state->settings.read_blocking(), expected_record());
        EXPECT_EQ(state->downloads->concurrency.load(), 1u);
    }
}

TEST_F(SettingsCommands, an_empty_install_folder_is_stored_as_the_default)
{
    state = setup_state();
    json p = patch_json();
    // An empty folder is accepted and replaced by Quellmoor/Games under the home folder, not
    // refused as a missing field is.
    p["installDir"] = "";
    auto r = call("update_settings", json{{"patch", p}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["installDir"], (home / "Quellmoor" / "Games").native());
}

TEST_F(SettingsCommands, a_failed_write_keeps_the_old_file_and_the_old_record)
{
    state = setup_state();
    // Written after start-up, so memory holds the defaults while the file holds other text. That
    // tells an untouched file apart from one rewritten with the old record.
    put("settings.json", "previous");
    // The disk is full: the write fails before anything is replaced.
    qm::testing::AtomicWriteGate full([](const fs::path& p) { return p.filename() == "settings.json"; },
                                      qm::testing::AtomicWriteGate::Mode::Fail);
    auto r = call("update_settings", json{{"patch", patch_json()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::File);
    EXPECT_EQ(contents("settings.json"), "previous");
    // Memory must not run ahead of the disk: the patch would have set the concurrency to 1, yet it
    // stays at 8.
    EXPECT_EQ(*state->settings.read_blocking(), default_settings());
    EXPECT_EQ(state->downloads->concurrency.load(), 8u);
}

TEST_F(SettingsCommands, update_recreates_a_missing_data_folder_for_its_owner_only)
{
    state = setup_state();
    // Start-up has already run, so the update itself has to create the folder again.
    fs::remove_all(data_dir);
    ASSERT_TRUE(call("update_settings", json{{"patch", patch_json()}}).ok());
    struct stat st {};
    ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions: 0700
    // gives the owner full access and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(data_dir / "settings.json"));
}

TEST_F(SettingsCommands, a_hung_settings_write_holds_up_no_reader_and_updates_stay_in_order)
{
    // The first write of settings.json waits, as a write to a hung disk does.
    state = setup_state();
    // exchange(false) returns true just once, so the gate holds the first write of settings.json
    // and lets the queued update's write through.
    auto first = make_shared_flag(true);
    qm::testing::AtomicWriteGate hung_disk([first](const fs::path& p) {
        return p.filename() == "settings.json" && first->exchange(false);
    });
    // About 200 KB of extra folders make the first record far longer than the second. If the
    // writes landed in the wrong order or got mixed, the final file would plainly differ.
    json big = patch_json();
    for (int i = 0; i < 200; ++i) big["extraInstallDirs"].push_back("/library/" + std::string(1000, 'x') + std::to_string(i));

    auto events = std::make_shared<shell::RecordingEventSink>();
    // Starts a command without waiting for it, as call() would block on the held write. The lambda
    // owns the context through a shared pointer, because the command works on a reference to it
    // while suspended. Errors come back as text beginning with "error: ".
    auto start = [&](const char* name, json args) {
        auto ctx = std::make_shared<CommandContext>(name, std::move(args), state, events);
        auto fn = *find_command(name);
        return asio::co_spawn(
            Executor::global().get(),
            [ctx, fn]() -> Task<std::string> {
                auto r = co_await fn(*ctx);
                co_return r.ok() ? r->dump() : "error: " + r.error().message();
            },
            asio::use_future);
    };
    auto hung = start("update_settings", json{{"patch", big}});
    // The read must start while the write is held; otherwise it could finish before the update
    // began and prove nothing.
    EXPECT_TRUE(qm::testing::wait_until([&] { return hung_disk.held() == 1; })) << "the write never reached the file";

    auto read = start("get_settings", json::object());
    // The limited wait turns a blocked reader into a failed expectation instead of a test that
    // never ends.
    bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    auto queued = start("update_settings", json{{"patch", patch_json()}});

    // Has to come before hung.get() and queued.get(), which would otherwise wait on the held write
    // for good.
    hung_disk.release();
    EXPECT_TRUE(answered) << "get_settings waited for the settings file";
    if (answered) {
        // The held update is not on the disk yet, so a reader still sees the defaults.
        EXPECT_EQ(read.get(), *write_settings(default_settings()));
    }
    EXPECT_THAT(hung.get(), ::testing::Not(::testing::StartsWith("error: ")));
    // The update that waited its turn wrote after the held one: file and memory agree.
    EXPECT_EQ(queued.get(), *write_settings(expected_record()));
    EXPECT_EQ(contents("settings.json"), *write_settings_file(expected_record()));
    EXPECT_EQ(*state->settings.read_blocking(), expected_record());
}

TEST(OpenExternal, opens_only_web_addresses_and_hands_them_on_unchanged)
{
    auto opener = std::make_shared<qm::testing::NotingOpener>();
    platform::set_opener(opener);
    struct Case {
        std::string url;
        bool opened;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM/Path", true},
        {"  https://example.com/  ", true},
        {"\t\n\v\f\r http://x", true},
        {"\xC2\xA0\xE3\x80\x80https://x\xE2\x80\xA8", true},  // no-break space, ideographic space, line separator
        {"http://", true},
        {"HtTp://mixed", true},
        {"http:/single-slash", false},
        {"ftp://x", false},
        {"file:///etc/passwd", false},
        {"mailto:a@b.c", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"   ", false},
        {"\x1chttp://x", false},  // an information separator is not white space
        {"xhttp://x", false},
        {"\xE2\x80\x8Bhttp://x", false},  // zero-width space is not white space either
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Neither state nor event sink is given, so the command has to manage without them.
        CommandContext ctx("open_external", json{{"url", c.url}}, nullptr, nullptr);
        auto r = qm::testing::run_result(cmd::open_external(ctx));
        if (c.opened) {
            ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().message();
            EXPECT_TRUE(r->is_null());
            // The address is expected with its surrounding spaces and letter case, since trimming
            // serves the check and not what is handed on.
            expected.push_back(c.url);
        } else {
            ASSERT_FALSE(r.ok()) << c.url;
            EXPECT_EQ(r.error().message(), "Only http and https links can be opened") << c.url;
        }
    }
    EXPECT_EQ(opener->opened(), expected) << "only web addresses reach the opener, exactly as given";
    // One false per opened link: the opener blocks until it has an answer, so it must not run on
    // the executor's threads, where it would hold up other coroutines.
    EXPECT_EQ(opener->on_executor(), std::vector<bool>(expected.size(), false)) << "it waits for xdg-open's answer";

    // From here the opener reports a failure, and its text must appear behind the command's own
    // wording.
    opener->fail_with("xdg-open not found");
    CommandContext ctx("open_external", json{{"url", "https://x"}}, nullptr, nullptr);
    auto failed = qm::testing::run_result(cmd::open_external(ctx));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Could not open that link: xdg-open not found");

    CommandContext missing("open_external", json::object(), nullptr, nullptr);
    EXPECT_EQ(qm::testing::run_result(cmd::open_external(missing)).error().message(),
              "invalid args `url` for command `open_external`: missing required key url");
    EXPECT_TRUE(find_command("open_external").has_value());
    // The opener is shared by the whole process, so the noting one is taken out again for later
    // tests.
    platform::set_opener(nullptr);
}
