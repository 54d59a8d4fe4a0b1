/*
 * Tests how a path is split into last component and parent, and how library folders are matched
 * with the free space of their volumes. FakeDisk takes the place of the real disk query and
 * records what it was asked, so the tests can check which folder a question ended at and where a
 * list stopped. Settings pass through library_roots to storage_locations, while volume_space
 * answers for a single folder. The last test uses statvfs on the real file system.
 */
#include "install/path_text.h"
#include "install/storage.h"

#include "temp_tree.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;

namespace {

// Answers fixed figures, remembers every path it was asked about, and fails for one
// path as an unreachable network volume would.
class FakeDisk : public platform::DiskSpace {
public:
    Result<platform::VolumeSpace> query(const fs::path& path) override
    {
        // Recorded before the failure check, so a path that fails is still seen among those asked.
        asked.push_back(path);
        if (path == unreachable) return AppError::file("Host is down (os error 112)");
        return platform::VolumeSpace{700, 1000};
    }
    std::vector<fs::path> asked;
    // Empty until a test sets it, so no existing folder matches it by default.
    fs::path unreachable;
};

Settings settings_with(fs::path install_dir, std::vector<fs::path> extra = {})
{
    Settings s;
    s.install_dir = std::move(install_dir);
    s.extra_install_dirs = std::move(extra);
    return s;
}

}  // namespace

// Trailing slashes, a final "." and doubled slashes do not change the answer. A path ending in
// ".." has a parent but no name, the root has neither, and a bare name has a parent value where
// the root has none. "E:\\Games" is a single name, since a backslash does not separate folders on
// Linux.
TEST(PathText, last_component_and_parent_read_a_path_as_its_components)
{
    struct Case {
        const char* path;
        std::optional<std::string> last;
        std::optional<std::string> parent;
    };
    const Case cases[] = {
        {"/games/Alpha", "Alpha", "/games"},
        {"/games/Alpha/", "Alpha", "/games"},
        {"/games/Alpha/.", "Alpha", "/games"},
        {"/games//Alpha", "Alpha", "/games"},
        {"/games/..", std::nullopt, "/games"},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"Alpha", "Alpha", ""},
        {"E:\\Games", "E:\\Games", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(last_component(c.path), c.last) << c.path;
        auto parent = lexical_parent(c.path);
        // Compared as text, because fs::path equality would overlook a doubled slash left in the
        // result.
        EXPECT_EQ(parent ? std::optional<std::string>(parent->native()) : std::nullopt, c.parent) << c.path;
    }
    EXPECT_EQ(display_text(fs::path("caf\xE9")), "caf\xEF\xBF\xBD");
}

TEST(Storage, one_root_is_the_default_location_with_its_volume_figures)
{
    TempDir root;
    FakeDisk disk;
    auto roots = library_roots(settings_with(root.path()));
    auto list = storage_locations(root.path(), roots, disk);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(storage_location_json(list->front()),
              (ordered_json{{"path", root.path().native()},
                            {"is_default", true},
                            {"available_bytes", 700},
                            {"total_bytes", 1000},
                            {"warning", nullptr}}));
    // The folder exists, so it is asked about directly, and just once for its single entry.
    EXPECT_EQ(disk.asked, std::vector<fs::path>{root.path()});
}

TEST(Storage, a_folder_not_created_yet_reports_its_nearest_existing_ancestor)
{
    TempDir root;
    FakeDisk disk;
    const fs::path install_dir = root / "not" / "made" / "Games";
    auto space = volume_space(install_dir, disk);
    ASSERT_TRUE(space.ok());
    EXPECT_EQ(space->total_bytes, 1000u);
    // "Games", "made" and "not" are passed over by looking at the file system; the disk is asked
    // once, about the folder that exists.
    EXPECT_EQ(disk.asked, std::vector<fs::path>{root.path()});
    // Asking for space must not create the folder as a side effect.
    EXPECT_FALSE(fs::exists(root / "not"));
}

TEST(Storage, an_unreachable_root_fails_the_whole_list_but_not_the_install_folder)
{
    TempDir root;
    fs::create_directories(root / "offline");
    fs::create_directories(root / "later");
    FakeDisk disk;
    disk.unreachable = root / "offline";
    // The install folder comes first and does not exist yet, so its question goes to the temporary
    // root; the two extra folders follow in the order given.
    const Settings s = settings_with(root / "Games", {root / "offline", root / "later"});
    auto list = storage_locations(s.install_dir, library_roots(s), disk);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message(), "File error: Host is down (os error 112)");
    EXPECT_EQ(disk.asked, (std::vector<fs::path>{root.path(), root / "offline"})) << "the roots after it are not asked";

    // The same disk still has its unreachable path, but this question ends at the temporary root
    // and succeeds.
    auto usage = volume_space(s.install_dir, disk);
    ASSERT_TRUE(usage.ok());
    EXPECT_EQ(volume_space_json(*usage), (json{{"available_bytes", 700}, {"total_bytes", 1000}}));
}

TEST(Storage, is_default_compares_paths_by_their_components)
{
    FakeDisk disk;
    const fs::path install_dir = "/srv/Games";
    // The first two differ from the install folder in slashes alone. The third differs in letter
    // case and the fourth is a folder inside it, so neither is the default.
    const std::vector<fs::path> roots{"/srv/Games/", "/srv//Games", "/srv/games", "/srv/Games/Old"};
    auto list = storage_locations(install_dir, roots, disk);
    ASSERT_TRUE(list.ok());
    std::vector<std::pair<std::string, bool>> got;
    // The path is given back as it was spelled in the roots, even where it matched under another
    // spelling.
    for (const auto& l : *list) got.emplace_back(storage_location_json(l)["path"], l.is_default);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"/srv/Games/", true}, {"/srv//Games", true}, {"/srv/games", false}, {"/srv/Games/Old", false}}));
}

TEST(Storage, statvfs_answers_the_volume_and_fails_where_no_ancestor_exists)
{
    TempDir root;
    auto disk = platform::statvfs_disk_space();
    // "Games" is not created, so the real query also goes through the search for an existing
    // ancestor.
    auto space = volume_space(root / "Games", *disk);
    ASSERT_TRUE(space.ok()) << space.error().message();
    // The figures depend on the machine, so only relations that hold on any volume are checked.
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->available_bytes, space->total_bytes);

    // A folder from a Windows machine's settings is a relative name here, with no
    // existing ancestor; the empty path it ends at cannot be asked.
    auto missing = volume_space("E:\\Games\\Quellmoor", *disk);
    ASSERT_FALSE(missing.ok());
    // Error 2 is ENOENT. The failure reaches the caller as an error and not as a volume with zero
    // bytes.
    EXPECT_EQ(missing.error().message(), "File error: No such file or directory (os error 2)");
}
