// The settings file in a data folder on an NTFS drive mounted through FUSE, where a
// rename cannot be told not to replace: what start-up refused must still be kept aside,
// and the next saves must still land.
#include "lib/cmd_settings.h"

#include "lib/setup.h"
#include "settings/settings.h"

#include "ntfs_drive.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Moves the data folder of the temporary home onto an NTFS drive mounted inside that home. Where
// no such drive can be mounted, the tests are skipped with the reason.
class SettingsOnNtfs : public qm::testing::TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        drive.emplace(home / "ntfs");
        if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
        // Has to be set before setup_state() runs, so that start-up looks for its data folder on
        // the drive. `data_dir` is moved along with it, so the test's own file helpers and checks
        // look in the same place.
        set_env("XDG_CONFIG_HOME", drive->root().c_str());
        data_dir = drive->root() / "io.quellmoor.desktop";
    }
    void TearDown() override
    {
        // The state lets go of the data folder before the drive goes.
        state.reset();
        TempHome::TearDown();
    }

    // Sends a complete record with just the install folder changed, because a patch that lacks a
    // field is refused. The defaults are written out as settings text and parsed again to get the
    // key names the command expects.
    Result<json> update(const std::string& install_dir)
    {
        Settings patch = default_settings();
        patch.install_dir = install_dir;
        auto text = write_settings(patch);
        EXPECT_TRUE(text.ok());
        auto fn = find_command("update_settings");
        CommandContext ctx("update_settings", json{{"patch", json::parse(*text)}}, state,
                           std::make_shared<shell::RecordingEventSink>());
        return qm::testing::run_result((*fn)(ctx));
    }

    // Finds the files or folders start-up set aside, by name: "settings.json.corrupt-", a UTC time
    // stamp, and possibly a dash and a number. The whole name has to match, so settings.json
    // itself and temporary files do not count.
    std::vector<fs::path> kept_copies() const
    {
        static const std::regex kept(R"(settings\.json\.corrupt-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)");
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(data_dir))
            if (std::regex_match(e.path().filename().string(), kept)) out.push_back(e.path());
        return out;
    }

    std::optional<qm::testing::NtfsDrive> drive;
    // Declared after `drive`, so it is also destroyed before it.
    std::shared_ptr<AppState> state;
};

}  // namespace

TEST_F(SettingsOnNtfs, what_start_up_refused_is_kept_aside_and_every_later_save_lands)
{
    enum class Damage { garbage, folder };
    const std::pair<Damage, const char*> damages[] = {
        {Damage::garbage, "a damaged file"},
        {Damage::folder, "a folder holding a file in its place"},
    };
    for (const auto& [damage, what] : damages) {
        SCOPED_TRACE(what);
        // The state of the round before must let go of the data folder before it is deleted.
        state.reset();
        fs::remove_all(data_dir);
        fs::create_directories(data_dir);
        const fs::path path = data_dir / "settings.json";
        if (damage == Damage::garbage) {
            // The JSON breaks off inside a string, so it cannot be parsed, but its text can be
            // recognised later in the copy kept aside.
            put("settings.json", "{\"installDir\":\"/the member's own");
        } else {
            // A folder that is not empty cannot be replaced by renaming a file over it, so it has
            // to be moved out of the way before a save can land.
            fs::create_directory(path);
            std::ofstream(path / "inside") << "kept";
        }
        // Makes sure the path really lies on the NTFS drive; on an ordinary file system the test
        // would pass without testing anything.
        ASSERT_TRUE(drive->holds(path));

        ::testing::internal::CaptureStderr();
        state = setup_state();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(*state->settings.read_blocking(), default_settings());
        // Start-up goes on with the defaults, but it has to say on stderr that it kept the old
        // content.
        EXPECT_NE(said.find("kept it as"), std::string::npos) << said;

        // The first save fills the place that was cleared, and the second has to replace an
        // existing file, which is a different case for the rename.
        for (const char* install_dir : {"/games/one", "/games/two"}) {
            auto saved = update(install_dir);
            EXPECT_TRUE(saved.ok()) << saved.error().message();
            auto stored = read_file(path);
            // The file is read back from the drive, so a save that reports success without landing
            // is caught. A failed read is passed on as an error, not dereferenced.
            auto settings = stored.ok() ? read_settings_text(*stored) : Result<Settings>(stored.error());
            EXPECT_TRUE(settings.ok() && settings->install_dir == fs::path(install_dir)) << install_dir;
        }

        // What it held, untouched by the saves.
        auto kept = kept_copies();
        // The checks below use kept[0], so they need exactly one copy. Going on to the next round,
        // where an ASSERT would end the test, still lets the other kind of damage be tried.
        if (kept.size() != 1) {
            ADD_FAILURE() << kept.size() << " kept aside";
            continue;
        }
        if (damage == Damage::garbage)
            EXPECT_EQ(read_file(kept[0]).value(), "{\"installDir\":\"/the member's own");
        else
            EXPECT_EQ(read_file(kept[0] / "inside").value(), "kept");
    }
}
