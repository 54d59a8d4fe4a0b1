// The state files in a data folder on an NTFS or FAT drive mounted through FUSE, where a
// rename cannot be told not to replace (and FAT refuses a rename onto a folder at all):
// what start-up refused must still be kept aside, and the next saves must still land.
#include "lib/cmd_settings.h"

#include "download/queue.h"
#include "install/registry.h"
#include "lib/setup.h"
#include "settings/settings.h"

#include "fuse_drive.h"
#include "kill_at_step.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>

using namespace qm;
using qm::testing::FileSystem;
namespace fs = std::filesystem;

namespace {

class StateFilesOnDrive : public qm::testing::TempHome, public ::testing::WithParamInterface<FileSystem> {
public:
    void SetUp() override
    {
        TempHome::SetUp();
        drive.emplace(GetParam(), home / "drive");
        if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
        set_env("XDG_CONFIG_HOME", drive->root().c_str());
        data_dir = drive->root() / "io.quellmoor.desktop";
    }
    void TearDown() override
    {
        // The state lets go of the data folder before the drive goes.
        state.reset();
        TempHome::TearDown();
    }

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

    std::vector<fs::path> kept_copies(const std::string& name) const
    {
        static const std::regex kept(R"(\.corrupt-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)");
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(data_dir)) {
            const std::string entry = e.path().filename().string();
            if (entry.rfind(name, 0) == 0 && std::regex_match(entry.substr(name.size()), kept)) out.push_back(e.path());
        }
        return out;
    }

    std::optional<qm::testing::FuseDrive> drive;
    std::shared_ptr<AppState> state;
};

// A state file and how a later save of it is made and read back: `save` writes the
// state's record through the module's own save, round 0 and then round 1; `landed`
// tells whether the file's bytes hold what that round saved.
struct StateFile {
    const char* name;
    std::function<Result<void>(StateFilesOnDrive&, int round)> save;
    std::function<bool(const std::string& bytes, int round)> landed;
};

const char* kRoundDirs[] = {"/games/one", "/games/two"};

}  // namespace

TEST_P(StateFilesOnDrive, what_start_up_refused_is_kept_aside_and_every_later_save_lands)
{
    const StateFile files[] = {
        {"settings.json",
         [](StateFilesOnDrive& t, int round) -> Result<void> {
             auto saved = t.update(kRoundDirs[round]);
             if (!saved.ok()) return std::move(saved).error();
             return {};
         },
         [](const std::string& bytes, int round) {
             auto settings = read_settings_text(bytes);
             return settings.ok() && settings->install_dir == fs::path(kRoundDirs[round]);
         }},
        {"installed.json",
         [](StateFilesOnDrive& t, int round) {
             InstalledGame game{"g-wren", "Wren", kRoundDirs[round], std::nullopt, 5, "2026-01-01T00:00:00+00:00", std::nullopt};
             return qm::testing::run_result(registry_upsert(*t.state->registry, std::move(game)));
         },
         [](const std::string& bytes, int round) {
             auto games = read_installed_games(bytes);
             return games.ok() && games->count("g-wren") && games->at("g-wren").install_path == fs::path(kRoundDirs[round]);
         }},
        {"download-queue.json",
         [](StateFilesOnDrive& t, int round) -> Result<void> {
             run_sync(persist_queue(*t.state->downloads));
             if (t.state->downloads->save_behind) return AppError::message("the queue's save did not land");
             return {};
         },
         [](const std::string& bytes, int) { return read_persisted_queue(bytes).ok(); }},
    };
    enum class Damage { garbage, folder };
    const std::pair<Damage, const char*> damages[] = {
        {Damage::garbage, "a damaged file"},
        {Damage::folder, "a folder holding a file in its place"},
    };
    for (const auto& file : files) {
        for (const auto& [damage, what] : damages) {
            SCOPED_TRACE(std::string(file.name) + ", " + what);
            state.reset();
            fs::remove_all(data_dir);
            fs::create_directories(data_dir);
            const fs::path path = data_dir / file.name;
            if (damage == Damage::garbage) {
                put(file.name, "{\"installDir\":\"/the member's own");
            } else {
                fs::create_directory(path);
                std::ofstream(path / "inside") << "kept";
            }
            ASSERT_TRUE(drive->holds(path));

            ::testing::internal::CaptureStderr();
            state = setup_state();
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find("kept it as"), std::string::npos) << said;

            for (int round : {0, 1}) {
                auto saved = file.save(*this, round);
                EXPECT_TRUE(saved.ok()) << saved.error().message();
                auto stored = read_file(path);
                EXPECT_TRUE(stored.ok() && file.landed(*stored, round)) << "round " << round;
            }

            // What it held, untouched by the saves.
            auto kept = kept_copies(file.name);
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
}

// Start-up keeps aside a folder standing where a state file belongs, and a kill cuts that
// move short at one of its steps (FAT moves the folder entry by entry). The next start
// makes the copy whole before the loader looks: one copy, whole, and no note left behind.
TEST_P(StateFilesOnDrive, a_keep_aside_killed_at_any_step_is_whole_after_the_next_start)
{
    const fs::path path = data_dir / "settings.json";
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        state.reset();
        fs::remove_all(data_dir);
        fs::create_directories(path / "profile");
        for (const char* name : {"one", "two", "profile/three"}) std::ofstream(path / name) << name;
        const auto ended = qm::testing::run_killed_at_step(step, [&] { (void)keep_aside(path); });
        ASSERT_NE(ended, qm::testing::Ended::otherwise);

        ::testing::internal::CaptureStderr();
        state = setup_state();
        (void)::testing::internal::GetCapturedStderr();
        auto kept = kept_copies("settings.json");
        ASSERT_EQ(kept.size(), 1u);
        for (const char* name : {"one", "two", "profile/three"}) {
            auto text = read_file(kept[0] / name);
            EXPECT_EQ(text.ok() ? text.value() : "(unreadable)", name);
        }
        for (const auto& e : fs::directory_iterator(data_dir))
            EXPECT_NE(e.path().filename().string().rfind(kMovesNotePrefix, 0), 0u) << e.path();
        EXPECT_FALSE(fs::is_directory(path));
        if (ended == qm::testing::Ended::ran_through || HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, StateFilesOnDrive, ::testing::ValuesIn(qm::testing::kFuseFileSystems),
                         [](const auto& info) { return qm::testing::name_of(info.param); });
