// The library commands through the command table, with a real application state.

#include "lib/commands.h"

#include "lib/setup.h"
#include "lib/state.h"
#include "platform/disk_space.h"
#include "platform/opener.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace qm;
using namespace qm::test;

namespace {

// Also notes whether each query ran on one of the executor's threads.
class FixedDisk : public platform::DiskSpace {
public:
    Result<platform::VolumeSpace> query(const fs::path&) override
    {
        std::lock_guard lock(mutex);
        // True only when the calling thread is one that runs the global executor, so a query
        // handed to another thread is noted as false.
        on_executor.push_back(Executor::global().io().get_executor().running_in_this_thread());
        return platform::VolumeSpace{5, 9};
    }
    // Guards on_executor, since queries may come from several threads; a test that reads the list
    // takes the lock too.
    std::mutex mutex;
    std::vector<bool> on_executor;
};

// Builds a state with a default library folder "lib" and an extra one "more", each holding one
// game, Moss and Kestrel. The disk and opener objects are set process-wide, so TearDown has to
// take them out again before the next test.
class LibraryCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = setup_state_in(root / "data");
        {
            auto settings = state->settings.write_blocking();
            settings->install_dir = root / "lib";
            // The empty last part leaves a trailing slash on this folder, which the tests use to
            // check that its spelling is kept in the listing and does not matter to the guard on
            // library folders.
            settings->extra_install_dirs = {root / "more" / ""};
        }
        platform::set_disk_space(disk);
        platform::set_opener(opener);
        spit(root / "lib" / "Moss" / "MossGardens.exe", "moss");
        spit(root / "more" / "Kestrel" / "Kestrel.exe", "kestrel");
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the variable goes back to its former
        // value, or is removed if it had none.
        if (m_wine_prefix)
            ::setenv("WINEPREFIX", m_wine_prefix->c_str(), 1);
        else
            ::unsetenv("WINEPREFIX");
        platform::set_disk_space(nullptr);
        platform::set_opener(nullptr);
    }

    // Looks the command up by name and waits for its task to finish. The calls of one test share
    // one event sink, so the test can read afterwards what was reported.
    Result<json> call(const char* name, json args = json::object())
    {
        auto fn = find_command(name);
        EXPECT_TRUE(fn.has_value()) << name << " is routed";
        CommandContext ctx(name, std::move(args), state, events);
        return wait_for((*fn)(ctx));
    }

    TempDir root;
    // Initialised while the fixture is built, before a test body can change the variable. The text
    // is copied because a later setenv may invalidate the pointer getenv gave.
    std::optional<std::string> m_wine_prefix = std::getenv("WINEPREFIX") ? std::optional<std::string>(std::getenv("WINEPREFIX")) : std::nullopt;
    std::shared_ptr<AppState> state;
    std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
    std::shared_ptr<FixedDisk> disk = std::make_shared<FixedDisk>();
    std::shared_ptr<shell::RecordingEventSink> events = std::make_shared<shell::RecordingEventSink>();
};

}  // namespace

TEST_F(LibraryCommands, storage_locations_and_disk_usage_follow_the_settings)
{
    auto list = call("list_storage_locations");
    ASSERT_TRUE(list.ok()) << list.error().message();
    EXPECT_EQ(*list, json::array({
                         json{{"path", (root / "lib").native()},
                              {"is_default", true},
                              {"available_bytes", 5},
                              {"total_bytes", 9},
                              {"warning", nullptr}},
                         json{{"path", (root / "more" / "").native()},
                              {"is_default", false},
                              {"available_bytes", 5},
                              {"total_bytes", 9},
                              {"warning", nullptr}},
                     }));
    EXPECT_EQ(*call("disk_usage"), (json{{"available_bytes", 5}, {"total_bytes", 9}}));
    // A library folder on a hung mount must not stall an executor thread.
    std::lock_guard lock(disk->mutex);
    // Two storage locations and one disk_usage make three queries, none of them on an executor
    // thread.
    EXPECT_EQ(disk->on_executor, std::vector<bool>(3, false));
}

TEST_F(LibraryCommands, scans_default_to_the_library_folders)
{
    auto scanned = call("scan_for_import", json{{"roots", json::array()}});
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
    // Candidates come in order of name, not of root: Moss lies in the first root but follows
    // Kestrel from the second.
    std::vector<std::string> names;
    for (const auto& c : (*scanned)["candidates"]) names.push_back(c["name"]);
    // The library folders hold games; they are never offered as one themselves.
    EXPECT_EQ(names, (std::vector<std::string>{"Kestrel", "Moss"}));
    ASSERT_EQ((*scanned)["roots"].size(), 2u);
    EXPECT_EQ((*scanned)["roots"][0]["found"], 1);
    EXPECT_EQ((*scanned)["roots"][1]["found"], 1);
    // The first folder reached is told at once, whatever the throttle holds back after it.
    auto told = events->events();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), std::make_pair(std::string("scan://progress"), json{{"folder", (root / "lib").native()}, {"folders", 1}}));

    auto given = call("scan_install_candidates", json{{"roots", json::array({(root / "lib").native()})}});
    ASSERT_TRUE(given.ok());
    // This command answers with the bare array, while scan_for_import wraps its candidates and
    // roots in an object.
    ASSERT_EQ(given->size(), 1u);
    EXPECT_EQ((*given)[0]["name"], "Moss");
    // A game's own folder given as the root is still offered.
    auto game = call("scan_install_candidates", json{{"roots", json::array({(root / "lib" / "Moss").native()})}});
    ASSERT_TRUE(game.ok());
    ASSERT_EQ(game->size(), 1u);
    EXPECT_EQ((*game)[0]["path"], (root / "lib" / "Moss").native());

    auto wrong = call("scan_install_candidates", json{{"roots", (root / "lib").native()}});
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(),
              "invalid args `roots` for command `scan_install_candidates`: invalid type: string, expected a sequence");
}

TEST_F(LibraryCommands, a_scanned_folder_is_linked_opened_and_uninstalled)
{
    const std::string folder = (root / "more" / "Kestrel").native();
    auto linked = call("link_installed", json{{"gameId", "g-kestrel"}, {"title", "Kestrel Run"}, {"path", folder}});
    ASSERT_TRUE(linked.ok()) << linked.error().message();
    // The command finds the executable itself; the call gives only the folder.
    EXPECT_EQ((*linked)["executable"], folder + "/Kestrel.exe");
    EXPECT_EQ(*call("open_install_folder", json{{"gameId", "g-kestrel"}}), nullptr);
    EXPECT_EQ(opener->opened(), std::vector<std::string>{folder});

    // The library folders of the settings are guarded.
    auto root_link = call("link_installed", json{{"gameId", "g-all"}, {"title", "All"}, {"path", (root / "more").native()}});
    // The setting spells this folder with a trailing slash and the call without one, yet the guard
    // matches them.
    ASSERT_FALSE(root_link.ok());
    EXPECT_EQ(root_link.error().message(), "\"" + (root / "more").native() + "\" is a library folder, not one game's folder");

    EXPECT_EQ(*call("uninstall_game", json{{"gameId", "g-kestrel"}}), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(root / "lib" / "Moss" / "MossGardens.exe"));
    EXPECT_EQ(*call("list_installed"), json::array());
    // Unlinking a game that is no longer listed succeeds as well, so the call can be repeated.
    EXPECT_EQ(*call("unlink_installed", json{{"gameId", "g-kestrel"}}), nullptr);
}

TEST_F(LibraryCommands, the_clients_own_data_and_wine_prefix_are_never_a_games_folder)
{
    const fs::path prefix = root / "prefix";
    fs::create_directories(prefix / "drive_c");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    // The prefix is given with and without a trailing slash, as both spellings mean the same
    // folder.
    struct Case {
        fs::path folder;
        std::string reason;
    } cases[] = {
        {root / "data", "is Quellmoor's own data folder"},
        {prefix, "is the Wine prefix Windows games run in"},
        {prefix / "", "is the Wine prefix Windows games run in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string refusal = "\"" + c.folder.native() + "\" " + c.reason + ", not one game's folder";
        auto linked = call("link_installed", json{{"gameId", "g-x"}, {"title", "X"}, {"path", c.folder.native()}});
        ASSERT_FALSE(linked.ok());
        EXPECT_EQ(linked.error().message(), refusal);

        // A folder registered before the guard knew it is not deleted either.
        InstalledGame game{"g-x", "X", c.folder, std::nullopt, 1, "2026-01-01T00:00:00+00:00", std::nullopt};
        // Written straight into the registry, since link_installed has just refused this folder
        // and uninstall_game needs a record to act on.
        ASSERT_TRUE(wait_for(registry_upsert(*state->registry, game)).ok());
        auto removed = call("uninstall_game", json{{"gameId", "g-x"}});
        ASSERT_FALSE(removed.ok());
        // rfind from position 0 matches only at the start, so this tests a prefix and leaves the
        // rest of the message open.
        EXPECT_EQ(removed.error().message().rfind(refusal + ", so nothing was deleted.", 0), 0u) << removed.error().message();
        EXPECT_TRUE(fs::exists(root / "data" / "installed.json"));
        EXPECT_TRUE(fs::exists(prefix / "drive_c"));
        // Unlinking stays possible for a guarded folder; here it also clears the id for the next
        // case.
        ASSERT_TRUE(call("unlink_installed", json{{"gameId", "g-x"}}).ok());
    }
}

TEST_F(LibraryCommands, a_folder_another_game_uses_is_kept_and_the_answer_says_so)
{
    const std::string folder = (root / "lib" / "Moss").native();
    // Two records share one folder on purpose; removing the first may drop only its record.
    for (const char* id : {"g-moss", "g-moss-demo"})
        ASSERT_TRUE(call("link_installed", json{{"gameId", id}, {"title", "Moss Gardens"}, {"path", folder}}).ok());
    auto kept = call("uninstall_game", json{{"gameId", "g-moss"}});
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_EQ(*kept, (json{{"filesKept", true}}));
    EXPECT_TRUE(fs::exists(root / "lib" / "Moss" / "MossGardens.exe"));
    EXPECT_EQ((*call("list_installed")).size(), 1u);

    // With the last record for the folder gone, the files are deleted and the answer is null
    // again.
    EXPECT_EQ(*call("uninstall_game", json{{"gameId", "g-moss-demo"}}), nullptr);
    EXPECT_FALSE(fs::exists(root / "lib" / "Moss"));
}

// The system takes a path up to its first NUL, so a folder judged as "home\0/Games/Two"
// would be deleted as "home". No text holding one becomes a path: not from a state file,
// which start-up keeps aside as damaged, nor from the page.
TEST_F(LibraryCommands, a_path_holding_a_nul_never_names_the_folder_before_it)
{
    const fs::path home = root / "home";
    spit(home / ".ssh" / "id_ed25519", "key");
    auto record = [](const std::string& id, const std::string& folder) {
        return "\"" + id + R"(":{"gameId":")" + id + R"(","title":"Two","installPath":")" + folder +
               R"(\u0000/Games/Two","sizeBytes":1,"installedAt":"2026-01-01T00:00:00+00:00"})";
    };
    const std::string registry =
        R"({"games":{)" + record("g-two", home.native()) + "," + record("g-lib", (root / "lib").native()) + "}}";
    ASSERT_TRUE(write_file_atomic(root / "data" / "installed.json", registry).ok());
    ::testing::internal::CaptureStderr();
    state = setup_state_in(root / "data");
    (void)::testing::internal::GetCapturedStderr();
    // The damaged registry yields no records, so both ids are unknown and uninstalling them
    // succeeds without deleting anything.
    for (const char* id : {"g-two", "g-lib"}) {
        auto removed = call("uninstall_game", json{{"gameId", id}});
        EXPECT_TRUE(removed.ok()) << id << ": " << removed.error().message();
    }
    EXPECT_EQ(slurp(home / ".ssh" / "id_ed25519"), "key");
    EXPECT_TRUE(fs::exists(root / "lib" / "Moss" / "MossGardens.exe"));

    // The count of 11 covers the NUL and the ten characters of "/Games/Two". Without it the
    // literal would end at the NUL and add nothing.
    const std::string nul = home.native() + std::string("\0/Games/Two", 11);
    const struct {
        const char* command;
        json args;
    } cases[] = {
        {"link_installed", {{"gameId", "g-two"}, {"title", "Two"}, {"path", nul}}},
        {"finish_install", {{"gameId", "g-two"}, {"title", "Two"}, {"downloadedPath", nul + ".zip"}}},
        {"scan_install_candidates", {{"roots", {nul}}}},
    };
    for (const auto& c : cases) {
        auto refused = call(c.command, c.args);
        ASSERT_FALSE(refused.ok()) << c.command;
        // The message must mention the NUL, so a refusal for another reason, such as a missing
        // folder, does not pass.
        EXPECT_NE(refused.error().message().find("NUL"), std::string::npos) << refused.error().message();
    }
    EXPECT_TRUE(call("list_installed")->empty());
    EXPECT_EQ(slurp(home / ".ssh" / "id_ed25519"), "key");
}
