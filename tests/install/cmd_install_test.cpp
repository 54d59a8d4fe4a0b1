#include "lib/cmd_install.h"

#include "lib/setup.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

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

    TempDir root;
    std::shared_ptr<AppState> state;
};

}  // namespace

TEST_F(InstallCommands, a_finished_download_is_installed_and_listed)
{
    fs::path pkg = root / "downloads" / "demo-game.zip";
    fs::create_directories(pkg.parent_path());
    fs::copy_file(fixture("demo-game.zip"), pkg);

    auto empty = call("list_installed", json::object());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, json::array());

    auto installed = call("finish_install", json{{"gameId", "demo"}, {"title", "Demo Game"}, {"downloadedPath", pkg.string()}});
    ASSERT_TRUE(installed.ok()) << installed.error().message();
    fs::path folder = root / "lib" / "Demo Game";
    EXPECT_EQ((*installed)["gameId"], "demo");
    EXPECT_EQ((*installed)["installPath"], folder.string());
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
