// Moves that must never replace what stands at their end, on this machine's disk and on
// NTFS and FAT drives mounted through FUSE, where a rename cannot be told not to replace.
#include "common/files.h"

#include "folder_names.h"
#include "fuse_drive.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <fcntl.h>
#include <optional>

using namespace qm;
using namespace qm::testing;

namespace {

class OnDrive : public ::testing::TestWithParam<FileSystem> {
protected:
    void SetUp() override
    {
        fs::remove_all(test_folder());
        drive.emplace(GetParam(), test_folder());
        if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
        dir = drive->root();
    }
    std::optional<FuseDrive> drive;
    fs::path dir;
};

// What a test puts somewhere: a file, a folder (empty or holding a file) or a link.
enum class Thing { file, empty_folder, folder_with_a_file, link_to_a_file, dangling_link };

const std::pair<Thing, const char*> kThings[] = {
    {Thing::file, "a file"},
    {Thing::empty_folder, "an empty folder"},
    {Thing::folder_with_a_file, "a folder that holds a file"},
    {Thing::link_to_a_file, "a link to a file"},
    {Thing::dangling_link, "a link to nothing"},
};

bool is_link(Thing thing)
{
    return thing == Thing::link_to_a_file || thing == Thing::dangling_link;
}

void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void plant(Thing thing, const fs::path& at, const std::string& mark)
{
    switch (thing) {
    case Thing::file: spit(at, mark); break;
    case Thing::empty_folder: fs::create_directory(at); break;
    case Thing::folder_with_a_file:
        fs::create_directory(at);
        spit(at / "inside", mark);
        break;
    case Thing::link_to_a_file: fs::create_symlink("target-" + mark, at); break;
    case Thing::dangling_link: fs::create_symlink("nothing-" + mark, at); break;
    }
}

// What stands at `at`, in words a failure can show: its type and what it holds.
std::string standing(const fs::path& at)
{
    auto status = fs::symlink_status(at);
    switch (status.type()) {
    case fs::file_type::not_found: return "nothing";
    case fs::file_type::regular: return "file " + read_file(at).value();
    case fs::file_type::symlink: return "link to " + fs::read_symlink(at).string();
    case fs::file_type::directory: {
        std::string out = "folder [";
        for (const auto& name : names_in(at)) out += name + "=" + standing(at / name) + ";";
        return out + "]";
    }
    default: return "something else";
    }
}

}  // namespace

TEST_P(OnDrive, keep_aside_moves_a_file_a_folder_or_a_link_whole_and_never_over_what_it_kept_before)
{
    for (const auto& [thing, what] : kThings) {
        if (is_link(thing) && !drive->holds_links()) continue;
        SCOPED_TRACE(what);
        for (const auto& name : names_in(dir)) fs::remove_all(dir / name);
        const fs::path at = dir / "state.json";
        std::vector<std::pair<fs::path, std::string>> kept;
        // Twice, so that the second finds the first's name taken when both come in the
        // same second.
        for (const char* mark : {"first", "second"}) {
            plant(thing, at, mark);
            ASSERT_TRUE(drive->holds(at));
            const std::string before = standing(at);
            auto aside = keep_aside(at);
            if (!aside.ok()) {
                ADD_FAILURE() << aside.error().message();
                break;
            }
            EXPECT_EQ(standing(at), "nothing");
            EXPECT_EQ(aside->parent_path(), dir);
            EXPECT_EQ(aside->filename().string().rfind("state.json.corrupt-", 0), 0u) << *aside;
            kept.emplace_back(*aside, before);
        }
        if (kept.size() == 2) {
            EXPECT_NE(kept[0].first, kept[1].first);
        }
        for (const auto& [path, was] : kept) EXPECT_EQ(standing(path), was) << path;
    }
}

namespace {

std::string words(Thing thing)
{
    for (const auto& [t, what] : kThings)
        if (t == thing) return what;
    return "?";
}

// Every kind of thing moved onto every kind of thing, in `dir`: onto nothing it moves
// whole; onto anything, an empty folder included, it answers "File exists" and both stay
// as they were. A folder moved into itself is refused and leaves nothing behind. Links
// only where the file system holds them.
void check_moves_never_replace(const fs::path& dir, bool links = true)
{
    for (const auto& [moved, moved_what] : kThings) {
        if (is_link(moved) && !links) continue;
        for (const std::optional<Thing> there : {std::optional<Thing>(), std::optional<Thing>(Thing::file),
                                                 std::optional<Thing>(Thing::empty_folder),
                                                 std::optional<Thing>(Thing::folder_with_a_file),
                                                 std::optional<Thing>(Thing::link_to_a_file),
                                                 std::optional<Thing>(Thing::dangling_link)}) {
            if (there && is_link(*there) && !links) continue;
            SCOPED_TRACE(std::string(moved_what) + " onto " + (there ? words(*there) : "nothing"));
            for (const auto& name : names_in(dir)) fs::remove_all(dir / name);
            const fs::path from = dir / "from", to = dir / "to";
            plant(moved, from, "moved");
            if (there) plant(*there, to, "there");
            const std::string was_from = standing(from), was_to = standing(to);
            std::error_code ec = move_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
            if (!there) {
                EXPECT_FALSE(ec) << ec.message();
                EXPECT_EQ(standing(from), "nothing");
                EXPECT_EQ(standing(to), was_from);
            } else {
                EXPECT_EQ(ec, std::errc::file_exists) << ec.message();
                EXPECT_EQ(standing(from), was_from);
                EXPECT_EQ(standing(to), was_to);
            }
            EXPECT_EQ(names_in(dir).size(), there ? 2u : 1u) << "nothing of the move's own is left";
        }
    }
    for (const auto& name : names_in(dir)) fs::remove_all(dir / name);
    plant(Thing::folder_with_a_file, dir / "folder", "mine");
    std::error_code into_itself = move_without_replacing(AT_FDCWD, (dir / "folder").c_str(), AT_FDCWD,
                                                         (dir / "folder" / "below").c_str());
    EXPECT_TRUE(into_itself);
    EXPECT_EQ(standing(dir / "folder"), "folder [inside=file mine;]");
}

}  // namespace

TEST(Moves, never_replace_what_stands_at_their_end)
{
    const fs::path dir = test_folder();
    fs::remove_all(dir);
    fs::create_directories(dir);
    check_moves_never_replace(dir);
}

TEST_P(OnDrive, moves_never_replace_what_stands_at_their_end_where_a_rename_cannot_refuse_to)
{
    check_moves_never_replace(dir, drive->holds_links());
}

TEST_P(OnDrive, the_empty_place_a_keep_aside_cut_short_left_goes_with_the_next_one)
{
    const std::pair<Thing, const char*> things[] = {
        {Thing::file, "a file"},
        {Thing::empty_folder, "an empty folder"},
        {Thing::folder_with_a_file, "a folder that holds a file"},
    };
    for (const auto& [thing, what] : things) {
        SCOPED_TRACE(what);
        for (const auto& name : names_in(dir)) fs::remove_all(dir / name);
        const fs::path at = dir / "state.json";
        plant(thing, at, "mine");
        const std::string before = standing(at);
        // The first keep-aside ends between making its place and the move, as a kill
        // there would end it; where it needs no place (a second link), it runs through.
        detail::set_move_place_hook([] { return false; });
        auto cut_short = keep_aside(at);
        detail::set_move_place_hook(nullptr);
        if (fs::exists(fs::symlink_status(at))) {
            EXPECT_FALSE(cut_short.ok());
            EXPECT_EQ(standing(at), before) << "nothing moved yet";
            // The next start finds the file still refused and keeps it aside again.
            auto kept = keep_aside(at);
            ASSERT_TRUE(kept.ok()) << kept.error().message();
        }
        EXPECT_EQ(standing(at), "nothing");
        // One copy, whole; nothing of the first attempt beside it.
        auto left = names_in(dir);
        ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
        EXPECT_EQ(left[0].rfind("state.json.corrupt-", 0), 0u) << left[0];
        EXPECT_EQ(standing(dir / left[0]), before);
    }
}

TEST_P(OnDrive, a_kept_copy_that_is_empty_is_never_taken_for_a_place_left_behind)
{
    // An empty folder kept aside, then another folder at its name: the second keep-aside
    // leaves the first copy, empty as it is, where it is.
    const fs::path at = dir / "state.json";
    fs::create_directory(at);
    auto first = keep_aside(at);
    ASSERT_TRUE(first.ok()) << first.error().message();
    plant(Thing::folder_with_a_file, at, "second");
    auto second = keep_aside(at);
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(standing(*first), "folder []");
    EXPECT_EQ(standing(*second), "folder [inside=file second;]");
    EXPECT_EQ(names_in(dir).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Drives, OnDrive, ::testing::ValuesIn(kFuseFileSystems),
                         [](const auto& info) { return name_of(info.param); });
