// Installs into a library folder on an NTFS or FAT drive mounted through FUSE, where the
// staged folder cannot be renamed into place with a rename that refuses to replace (and FAT
// refuses a rename onto a folder at all).
#include "install/install.h"

#include "common/files.h"
#include "install/staging.h"
#include "fuse_drive.h"
#include "temp_tree.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <optional>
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

        auto r = install("demo", "Demo Game", downloaded, member);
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

INSTANTIATE_TEST_SUITE_P(Drives, InstallOnDrive, ::testing::ValuesIn(qm::testing::kFuseFileSystems),
                         [](const auto& info) { return qm::testing::name_of(info.param); });
