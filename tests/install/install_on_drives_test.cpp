// Installs into a library folder on an NTFS or FAT drive mounted through FUSE, where the
// staged folder cannot be renamed into place with a rename that refuses to replace (and FAT
// refuses a rename onto a folder at all).
#include "install/install.h"

#include "common/files.h"
#include "install/staging.h"
#include "fuse_drive.h"
#include "interrupted_child.h"
#include "temp_tree.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace qm;
using namespace qm::test;

namespace {

class InstallOnDrive : public qm::testing::OnEachDrive {
protected:
    void SetUp() override
    {
        OnEachDrive::SetUp();
        if (IsSkipped()) return;
        lib = drive->root() / "Games";
        data = own / "data";
        fs::create_directories(lib);
        fs::create_directories(data);
    }

    Result<InstalledGame> install(const std::string& id, const std::string& title, const fs::path& downloaded,
                                  uid_t member)
    {
        places::Machine guarded;
        guarded.library_folders = {lib};
        guarded.download_folders = {downloaded.parent_path()};
        guarded.data_dir = data;
        return wait_for(finish_install(*store, {lib, guarded, member}, {id, title, downloaded}));
    }

    // An install whose read of the package on a FAT drive came back with other bytes than
    // the image holds, which fusefat does at times when requests meet on a busy machine, is
    // tried once more: only when the image read back holds the package whole, so that a
    // fault of the install's own still fails the test.
    Result<InstalledGame> install_reading_again(const std::string& id, const std::string& title,
                                                const fs::path& downloaded, uid_t member)
    {
        auto r = install(id, title, downloaded, member);
        if (r.ok() || GetParam() != qm::testing::FileSystem::fat) return r;
        const std::string why = r.error().message();
        // What the reader says of bytes that are not the archive's: a checksum, a size, a read
        // that came back short, or a compressed stream (deflate's or zstd's) that does not hold.
        static const char* const kWrongBytes[] = {
            "Invalid checksum",         "Zip archive inconsistent",         "Premature end of file",
            "Compressed data invalid",  "Data corruption detected",         "Corrupted block detected",
            "Unknown frame descriptor", "Restored data doesn't match checksum"};
        if (std::none_of(std::begin(kWrongBytes), std::end(kWrongBytes),
                         [&](const char* said) { return why.find(said) != std::string::npos; }))
            return r;
        const auto held = drive->read_back(downloaded);
        if (!held || *held != read_file(fixture("demo-game.zip")).value()) return r;
        std::cout << "fusefat answered a read of the package with bytes its image does not hold (\"" << why
                  << "\"); the install reads it once more\n";
        return install(id, title, downloaded, member);
    }

    fs::path lib, data;
    std::optional<RegistryStore> store;
};

}  // namespace

TEST_P(InstallOnDrive, a_staged_install_moves_into_the_library_on_the_drive)
{
    // Every file on such a drive belongs to whoever mounted it, whoever installs.
    struct Case {
        uid_t member;
        const char* who;
        bool folder_there;  // an empty folder of the game's name is there already, the member's
    } cases[] = {
        {::geteuid(), "the member who mounted the drive", false},
        {12345, "a member who did not mount it", false},
        {::geteuid(), "into an empty folder of the game's name", true},
    };
    for (const auto& [member, who, folder_there] : cases) {
        SCOPED_TRACE(who);
        fs::remove_all(lib);
        fs::create_directories(lib);
        if (folder_there) fs::create_directory(lib / "Demo Game");
        store.emplace(data / "installed.json", InstalledGames{});
        // The package as a download leaves it, on the same drive.
        const fs::path downloaded = drive->root() / "Downloads" / "demo-game.zip";
        fs::create_directories(downloaded.parent_path());
        // Byte by byte: FAT through FUSE cannot take the modes a copy would give the file.
        ASSERT_TRUE(write_file_atomic(downloaded, read_file(fixture("demo-game.zip")).value()).ok());

        auto r = install_reading_again("demo", "Demo Game", downloaded, member);
        ASSERT_TRUE(r.ok()) << r.error().message();
        const fs::path folder = lib / "Demo Game";
        EXPECT_EQ(r->install_path, folder);
        EXPECT_TRUE(drive->holds(folder));
        EXPECT_EQ(r->executable, folder / "Demo Game" / "DemoGame.exe");
        EXPECT_EQ(r->size_bytes, 3000u + 9000u + 50000u + 700u);
        EXPECT_EQ(count_files(read_tree(folder)), 4u);
        // Nothing of the unpack is left beside the game, nor a note of it.
        std::vector<std::string> in_library;
        for (const auto& e : fs::directory_iterator(lib)) in_library.push_back(e.path().filename().string());
        EXPECT_EQ(in_library, std::vector<std::string>{"Demo Game"});
        EXPECT_TRUE(leftover_staging_notes(staging_notes_dir(data)).empty());
        EXPECT_FALSE(fs::exists(downloaded));
    }
}

// An install killed at each step of its move into the library, where the staged folder
// moves by a place of its own (NTFS) or entry by entry (FAT): after the next start the
// library holds the game whole or not at all, never a half-filled folder, and a retry
// installs it.
TEST_P(InstallOnDrive, an_install_killed_at_any_step_of_its_move_leaves_the_game_whole_or_absent)
{
    const fs::path downloaded = drive->root() / "Downloads" / "demo-game.zip";
    const fs::path folder = lib / "Demo Game";
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        fs::remove_all(lib);
        fs::remove_all(data);
        fs::create_directories(lib);
        fs::create_directories(data);
        fs::create_directories(downloaded.parent_path());
        ASSERT_TRUE(write_file_atomic(downloaded, read_file(fixture("demo-game.zip")).value()).ok());
        const int status =
            run_interrupted_child({"install", data.string(), lib.string(), downloaded.string(), "step:" + std::to_string(step)});
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 86 || WEXITSTATUS(status) == 0)) << "status " << status;
        const bool ran_through = WEXITSTATUS(status) == 0;

        // What the next start does with what the install noted.
        remove_leftover_staging(leftover_staging_notes(staging_notes_dir(data)));
        std::vector<std::string> in_library;
        for (const auto& e : fs::directory_iterator(lib)) in_library.push_back(e.path().filename().string());
        if (in_library.empty()) {
            EXPECT_FALSE(ran_through);
        } else {
            EXPECT_EQ(in_library, std::vector<std::string>{"Demo Game"});
            EXPECT_EQ(count_files(read_tree(folder)), 4u) << "a half-filled game folder";
            EXPECT_EQ(folder_size(folder), 3000u + 9000u + 50000u + 700u);
        }
        if (ran_through) break;

        store.emplace(data / "installed.json", InstalledGames{});
        auto retried = install_reading_again("demo", "Demo Game", downloaded, ::geteuid());
        ASSERT_TRUE(retried.ok()) << retried.error().message();
        EXPECT_EQ(retried->install_path, folder);
        EXPECT_EQ(count_files(read_tree(folder)), 4u);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, InstallOnDrive, ::testing::ValuesIn(qm::testing::kFuseFileSystems),
                         [](const auto& info) { return qm::testing::name_of(info.param); });
