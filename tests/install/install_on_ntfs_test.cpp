// Installs into a library folder on an NTFS drive mounted through FUSE, where the staged
// folder cannot be renamed into place with a rename that refuses to replace.
#include "install/install.h"

#include "install/staging.h"
#include "ntfs_drive.h"
#include "temp_tree.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace qm;
using namespace qm::test;

namespace {

class InstallOnNtfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path own = qm::testing::test_folder();
        fs::remove_all(own);
        // As a game drive is mounted for one member: its files the mounter's, others no write.
        drive.emplace(own, "umask=022");
        if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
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

    std::optional<qm::testing::NtfsDrive> drive;
    fs::path lib, data;
    std::optional<RegistryStore> store;
};

}  // namespace

TEST_F(InstallOnNtfs, a_staged_install_moves_into_the_library_on_the_drive)
{
    // Every file on such a drive belongs to whoever mounted it, whoever installs.
    const std::pair<uid_t, const char*> members[] = {
        {::geteuid(), "the member who mounted the drive"},
        {12345, "a member who did not mount it"},
    };
    for (const auto& [member, who] : members) {
        SCOPED_TRACE(who);
        fs::remove_all(lib);
        fs::create_directories(lib);
        store.emplace(data / "installed.json", InstalledGames{});
        // The package as a download leaves it, on the same drive.
        const fs::path downloaded = drive->root() / "Downloads" / "demo-game.zip";
        fs::create_directories(downloaded.parent_path());
        fs::copy_file(fixture("demo-game.zip"), downloaded, fs::copy_options::overwrite_existing);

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
