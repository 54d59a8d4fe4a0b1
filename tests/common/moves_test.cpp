// Moves that must never replace what stands at their end, on this machine's disk and on
// NTFS and FAT drives mounted through FUSE, where a rename cannot be told not to replace.
#include "common/files.h"

#include "folder_names.h"
#include "fuse_drive.h"
#include "kill_at_step.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
enum class Thing { file, empty_folder, folder_with_a_file, folder_with_files, link_to_a_file, dangling_link };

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
    case Thing::folder_with_files:
        fs::create_directories(at / "profile");
        spit(at / "slot1", mark + " 1");
        spit(at / "slot2", mark + " 2");
        spit(at / "profile" / "options", mark + " options");
        spit(at / "profile" / "keys", mark + " keys");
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

// A keep-aside killed at each step of its move, where a file or a folder moves by a place
// of its own and a second link (NTFS) or entry by entry (FAT). The next start finishes
// what the note names (as setting up the client does in its data folder), or else the
// next keep-aside of the path does, and what still stands at the path the state file's
// loader keeps aside again: one copy, whole, is all that is left (that keep-aside answers
// it), never the folder split across two copies or the empty place of a file beside it.
TEST_P(OnDrive, a_keep_aside_killed_at_any_step_is_finished_into_one_whole_copy)
{
    const std::pair<Thing, const char*> things[] = {
        {Thing::file, "a file"},
        {Thing::folder_with_files, "a folder that holds files and a folder"},
    };
    for (const bool start_between : {true, false}) {
        for (const auto& [thing, what] : things) {
            for (int step = 1;; ++step) {
                SCOPED_TRACE(std::string(what) + (start_between ? ", the next start" : ", no start between") +
                             ", killed at step " + std::to_string(step));
                for (const auto& name : names_in(dir)) fs::remove_all(dir / name);
                const fs::path at = dir / "state.json";
                plant(thing, at, "mine");
                const std::string before = standing(at);
                const auto ended = run_killed_at_step(step, [&] { (void)keep_aside(at); });
                ASSERT_NE(ended, Ended::otherwise);
                if (start_between) {
                    SettledMoves settled = settle_noted_moves(dir, [](std::string_view) { return true; });
                    EXPECT_FALSE(settled.error) << settled.error.message();
                }
                const bool left_there = fs::exists(fs::symlink_status(at));
                if (left_there) {
                    auto kept = keep_aside(at);
                    ASSERT_TRUE(kept.ok()) << kept.error().message();
                    EXPECT_EQ(kept->parent_path(), dir);
                    EXPECT_EQ(standing(*kept), before);
                }
                std::vector<std::string> copies;
                for (const auto& name : names_in(dir))
                    if (name.rfind("state.json.corrupt-", 0) == 0) copies.push_back(name);
                ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(names_in(dir));
                EXPECT_EQ(standing(dir / copies[0]), before);
                // Without a start, a note whose move was whole but for its own removal stays
                // until the next keep-aside of the path.
                if (start_between || left_there) {
                    EXPECT_EQ(names_in(dir).size(), 1u) << ::testing::PrintToString(names_in(dir));
                }
                if (ended == Ended::ran_through || HasFailure()) break;
            }
        }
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

// A run killed as a whole leaves its drive mounted with no program behind it, which answers
// "Transport endpoint is not connected" to whatever touches it: what the next run does
// before each test unmounts it, so that the test's folder can be emptied and a drive
// mounted there again.
TEST(DriveLeftMounted, is_unmounted_before_the_next_test_mounts_one_in_its_folder)
{
    const fs::path folder = test_folder();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t run = ::fork();
    if (run == 0) {
        FuseDrive drive(FileSystem::fat, folder);
        pid_t program = drive.mounted() ? drive.program() : -1;
        if (::write(report[1], &program, sizeof program) != sizeof program) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(run, 0);
    pid_t program = -1;
    const bool heard = ::read(report[0], &program, sizeof program) == sizeof program;
    ::close(report[0]);
    ::close(report[1]);
    if (heard && program > 0) ::kill(program, SIGKILL);
    ::kill(run, SIGKILL);
    ::waitpid(run, nullptr, 0);
    if (!heard || program <= 0) GTEST_SKIP() << "no FAT drive can be mounted here";
    ASSERT_TRUE(wait_until([&] {
        struct stat st {};
        return ::stat((folder / "drive").c_str(), &st) != 0 && errno == ENOTCONN;
    })) << "the drive is not left mounted without its program";

    unmount_leftover_drives(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
    EXPECT_FALSE(ec) << ec.message();
    FuseDrive again(FileSystem::fat, folder);
    EXPECT_TRUE(again.mounted()) << again.why_not();
}

INSTANTIATE_TEST_SUITE_P(Drives, OnDrive, ::testing::ValuesIn(kFuseFileSystems),
                         [](const auto& info) { return name_of(info.param); });
