/*
 * Runs the install commands through the command table against a real application state in a
 * temporary folder. The main test copies a package, has finish_install unpack it, and compares the
 * answer with the listing, the registry file and a freshly built state. The last test has child
 * processes killed in the middle of an unpack and a restore, then builds a state over the same
 * data folder and checks that their leftovers go away and the earlier save stays.
 */
#include "lib/cmd_install.h"

#include "lib/setup.h"
#include "folder_names.h"
#include "interrupted_child.h"
#include "temp_tree.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace qm;
using namespace qm::test;

namespace {

class InstallCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = setup_state_in(root / "data");
        state->settings.write_blocking()->install_dir = root / "lib";
    }

    Result<json> call(const char* name, json args)
    {
        auto fn = find_command(name);
        EXPECT_TRUE(fn.has_value()) << name << " is routed";
        CommandContext ctx(name, std::move(args), state, std::make_shared<shell::RecordingEventSink>());
        return wait_for((*fn)(ctx));
    }

    // Declared before the state so that it is destroyed after it: the folder outlasts the state
    // that uses it.
    TempDir root;
    std::shared_ptr<AppState> state;
};

}  // namespace

TEST_F(InstallCommands, a_finished_download_is_installed_and_listed)
{
    fs::path pkg = root / "downloads" / "demo-game.zip";
    fs::create_directories(pkg.parent_path());
    // The command consumes the package, as the check on pkg below shows, so it works on a copy and
    // the fixture stays.
    fs::copy_file(fixture("demo-game.zip"), pkg);

    auto empty = call("list_installed", json::object());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, json::array());

    auto installed = call("finish_install", json{{"gameId", "demo"}, {"title", "Demo Game"}, {"downloadedPath", pkg.string()}});
    ASSERT_TRUE(installed.ok()) << installed.error().message();
    fs::path folder = root / "lib" / "Demo Game";
    EXPECT_EQ((*installed)["gameId"], "demo");
    EXPECT_EQ((*installed)["installPath"], folder.string());
    // The first "Demo Game" is named after the title, the second is a folder from inside the
    // package.
    EXPECT_EQ((*installed)["executable"], (folder / "Demo Game" / "DemoGame.exe").string());
    EXPECT_EQ((*installed)["sizeBytes"], 62700);
    EXPECT_TRUE((*installed)["saveBaseSha256"].is_null());
    EXPECT_FALSE(fs::exists(pkg));

    auto listed = call("list_installed", json::object());
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, json::array({*installed}));
    auto on_disk = read_installed_games(slurp(root / "data" / "installed.json"));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(on_disk->size(), 1u);

    // A new start reads the registry back.
    state = setup_state_in(root / "data");
    EXPECT_EQ(*call("list_installed", json::object()), *listed);
}

TEST_F(InstallCommands, refuses_calls_without_their_arguments)
{
    auto r = call("finish_install", json{{"gameId", "demo"}, {"title", "Demo"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "invalid args `downloadedPath` for command `finish_install`: missing required key downloadedPath");
}


TEST(InterruptedUnpack, leaves_nothing_that_looks_like_a_game_once_the_client_starts_again)
{
    TempDir root;
    const fs::path data = root / "data", lib = root / "lib", game = root / "game", save = game / "saves";
    fs::create_directories(lib);
    fs::path pkg = root / "downloads" / "demo-game.zip";
    fs::create_directories(pkg.parent_path());
    fs::copy_file(fixture("demo-game.zip"), pkg);
    spit(save / "old.sav", "before");

    // Both die while writing the package's largest file (50,000 bytes), after the smaller ones.
    const std::string limit = "20000";
    // 20,000 bytes is below the 50,000 of the largest file, so writing it passes the file size
    // limit and SIGXFSZ ends the child at once, with no destructor run to tidy up.
    int install = run_interrupted_child({"install", data.string(), lib.string(), pkg.string(), limit});
    EXPECT_TRUE(WIFSIGNALED(install) && WTERMSIG(install) == SIGXFSZ) << "status " << install;
    int restore = run_interrupted_child({"restore", data.string(), save.string(), pkg.string(), limit});
    EXPECT_TRUE(WIFSIGNALED(restore) && WTERMSIG(restore) == SIGXFSZ) << "status " << restore;
    // The package has to outlive a broken install, or there would be nothing to install from
    // again.
    EXPECT_TRUE(fs::exists(pkg));

    // The next start clears what the two left behind.
    auto state = setup_state_in(data);
    using qm::testing::names_in;
    // The clean-up may still be going on when setup_state_in returns, so this is polled. In the
    // game folder, anything beside "saves" is a leftover of the restore.
    auto cleared = [&] { return fs::is_empty(lib) && names_in(game) == std::vector<std::string>{"saves"}; };
    EXPECT_TRUE(qm::testing::wait_until(cleared)) << "left in the library: " << ::testing::PrintToString(names_in(lib))
                                                  << ", beside the save: " << ::testing::PrintToString(names_in(game));
    EXPECT_EQ(names_in(save), std::vector<std::string>{"old.sav"});
    EXPECT_EQ(slurp(save / "old.sav"), "before");

    auto fn = find_command("scan_for_import");
    ASSERT_TRUE(fn.has_value());
    CommandContext ctx("scan_for_import", json{{"roots", json::array({lib.string()})}}, state,
                       std::make_shared<shell::RecordingEventSink>());
    auto scanned = wait_for((*fn)(ctx));
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
    // A half-unpacked game left in the library could show up here as a candidate to import.
    EXPECT_TRUE((*scanned)["candidates"].empty()) << scanned->dump();
}
