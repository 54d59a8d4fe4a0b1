/*
 * Checks how folders are found and described as games that could be imported. The tests build
 * small trees with make_files, then call evaluate_folder for one folder, scan_roots for a sorted
 * list of candidates, or scan_for_import for that list plus a report on each root. File sizes are
 * chosen so that sums and executable counts show exactly which folders a walk entered. Some
 * results are also compared with find_main_executable and folder_size, which must give the same
 * answers as the scan.
 */
#include "install/install.h"
#include "install/scan.h"

#include "file_rights.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

using namespace qm;
using namespace qm::test;

namespace {

// Relative path -> size in bytes of a file made there.
void make_files(const fs::path& root, const std::vector<std::pair<std::string, std::size_t>>& files)
{
    // spit creates the parent folders, so a path such as "Alpha/bin/alpha.exe" makes the whole
    // branch.
    for (const auto& [rel, size] : files) spit(root / rel, std::string(size, 'x'));
}

// Keeps the order of the list, so the comparisons below check the sorting too.
std::vector<std::string> names(const std::vector<ScanCandidate>& list)
{
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}

// The one walk of the scans must agree with the project's own routines.
void expect_agrees_with_the_routines(const std::vector<ScanCandidate>& list)
{
    // Calls the separate routines again on the candidate's path. The files must therefore still
    // exist and be readable when this runs.
    for (const auto& c : list) {
        EXPECT_EQ(c.executable, find_main_executable(c.path, c.name)) << c.path;
        EXPECT_EQ(c.size_bytes, folder_size(c.path)) << c.path;
    }
}

}  // namespace

// Shows the two depths at work: a sub-folder is measured from itself, while the root is measured
// from the root, so one file can count for the first and not for the second.
TEST(Scan, a_library_root_yields_its_game_folders_and_itself)
{
    TempDir tmp;
    const fs::path games = tmp / "Games";
    make_files(games, {{"Alpha/bin/alpha.exe", 300}, {"Alpha/data.pak", 50},
                       {"beta/one/two/beta.exe", 200},  // depth 3 below beta, 4 below Games
                       {".cache/cache.exe", 100}});
    auto list = scan_roots({games});
    // Sorted without regard to letter case, with the root placed among its sub-folders by name.
    // The folder .cache is no candidate of its own.
    EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha", "beta", "Games"}));
    ASSERT_EQ(list.size(), 3u);
    // The size is 300 + 50: all files count towards it, not just executables.
    EXPECT_EQ(list[0], (ScanCandidate{games / "Alpha", "Alpha", 350, games / "Alpha/bin/alpha.exe", 1}));
    EXPECT_EQ(list[1], (ScanCandidate{games / "beta", "beta", 200, games / "beta/one/two/beta.exe", 1}));
    // The root counts alpha.exe (depth 3) and the skipped .cache's executable, not beta's.
    EXPECT_EQ(list[2], (ScanCandidate{games, "Games", 650, games / "Alpha/bin/alpha.exe", 2}));
    expect_agrees_with_the_routines(list);

    auto answer = scan_candidates_json({list[0]});
    ASSERT_TRUE(answer.ok());
    // ordered_json keeps its members in the order given, so this fixes their order as well as
    // their values.
    EXPECT_EQ(*answer, ordered_json::array({ordered_json{{"path", (games / "Alpha").native()},
                                                         {"name", "Alpha"},
                                                         {"sizeBytes", 350},
                                                         {"executable", (games / "Alpha/bin/alpha.exe").native()},
                                                         {"executableCount", 1}}}));
}

TEST(Scan, which_files_count_as_executables)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::size_t>> files;
        std::uint64_t count;  // 0: no candidate
        std::optional<std::string> executable;
    };
    // An executable is a file whose extension is .exe in any letter case, at most three levels
    // down. ".exe" alone is a name without an extension, and "game.exe.bak" ends in .bak. An
    // uninstaller counts, so the folder is still a candidate, but it is not offered as the game's
    // executable.
    const Case cases[] = {
        {"letter case of the extension", {{"GAME.EXE", 90}, {"tool.Exe", 10}}, 2, "GAME.EXE"},
        {"no extension of its own", {{".exe", 90}, {"game.exe.bak", 90}, {"readme.txt", 5}}, 0, {}},
        {"four levels down", {{"a/b/c/deep.exe", 90}}, 0, {}},
        {"three levels down", {{"a/b/deep.exe", 90}}, 1, "a/b/deep.exe"},
        {"only an uninstaller", {{"unins000.exe", 90}}, 1, {}},
    };
    for (const auto& c : cases) {
        // A new tree for each case, so files of an earlier row cannot add to the count.
        TempDir tmp;
        const fs::path folder = tmp / "Counts";
        fs::create_directories(folder);
        make_files(folder, c.files);
        auto found = evaluate_folder(folder);
        // A folder without a countable executable gives no candidate at all, so there are no
        // further fields to compare.
        if (c.count == 0) {
            EXPECT_FALSE(found) << c.what;
            continue;
        }
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->executable_count, c.count) << c.what;
        // The table holds paths relative to the folder; the expected value joins them to it, or
        // stays empty where no executable should be picked.
        EXPECT_EQ(found->executable, c.executable ? std::optional<fs::path>(folder / *c.executable) : std::nullopt) << c.what;
        expect_agrees_with_the_routines({*found});
    }
}

TEST(Scan, system_and_dot_folders_are_skipped_in_any_letter_case)
{
    TempDir tmp;
    const fs::path drive = tmp / "drive";
    // Eleven folders with one 10-byte executable each, which gives the 11 and the 110 expected of
    // the root below. "Keep" is the control that must survive the name filter.
    for (const char* name : {"WINDOWS", "Program Files", "PROGRAM FILES (X86)", "$Recycle.Bin", "System Volume Information",
                             "ProgramData", "AppData", "Node_Modules", ".Git", ".hidden", "Keep"})
        make_files(drive / name, {{"game.exe", 10}});
    auto list = scan_roots({drive});
    // The filter applies to sub-folders considered as candidates, not to the walk that measures
    // the root.
    EXPECT_EQ(names(list), (std::vector<std::string>{"drive", "Keep"}));
    EXPECT_EQ(list.front().executable_count, 11u) << "the root's own walk still sees every folder";
    EXPECT_EQ(list.front().size_bytes, 110u);

    // A root without a name (here one ending in "..") is never a candidate itself.
    EXPECT_EQ(names(scan_roots({drive / "Keep" / ".."})), std::vector<std::string>{"Keep"});
}

TEST(Scan, roots_given_twice_or_inside_each_other_list_each_folder_once)
{
    TempDir tmp;
    const fs::path games = tmp / "Games";
    make_files(games, {{"Alpha/bin/alpha.exe", 30}, {"beta/beta.exe", 20}});

    // Both mentions of the root get a full report, while the candidates are merged. The 3 folders
    // are Games itself, Alpha and beta; bin lies a level deeper and is not counted.
    auto twice = scan_for_import({games, games});
    ASSERT_EQ(twice.roots.size(), 2u);
    EXPECT_EQ(twice.roots[0], (ScanRootReport{games, true, 3}));
    EXPECT_EQ(twice.roots[1], (ScanRootReport{games, true, 3}));
    EXPECT_EQ(names(twice.candidates), (std::vector<std::string>{"Alpha", "beta", "Games"}));

    // The empty last part adds a trailing slash, so this root names Alpha with a different
    // spelling from the one found under Games.
    auto nested = scan_for_import({games, games / "Alpha" / "", tmp / "missing"});
    EXPECT_EQ(nested.roots[1], (ScanRootReport{games / "Alpha" / "", true, 2}));  // Alpha and its bin
    // A root that does not exist is reported as such and does not fail the scan.
    EXPECT_EQ(nested.roots[2], (ScanRootReport{tmp / "missing", false, 0}));
    // "bin" appears because it is a direct sub-folder of the second root and holds alpha.exe.
    EXPECT_EQ(names(nested.candidates), (std::vector<std::string>{"Alpha", "beta", "bin", "Games"}));
    // fs::path tells "Alpha" from "Alpha/", so this proves that the spelling found through the
    // first root was kept.
    EXPECT_EQ(nested.candidates[0].path, games / "Alpha") << "the first one found stays";
}

TEST(Scan, an_import_scan_tells_each_folder_it_reaches_with_a_running_count)
{
    TempDir tmp;
    const fs::path games = tmp / "Games";
    make_files(games, {{"Alpha/bin/alpha.exe", 30}, {"beta/beta.exe", 20}, {".cache/c.exe", 5}});
    make_files(tmp.path(), {{"other/Gamma/gamma.exe", 10}});
    // Gamma can be reached twice, through this link and through the root "other", and is told both
    // times.
    fs::create_directory_symlink(tmp / "other" / "Gamma", games / "Linked");
    const std::vector<fs::path> roots{games, tmp / "missing", tmp / "other"};

    std::vector<fs::path> folders;
    std::vector<std::uint64_t> counts;
    auto result = scan_for_import(roots, [&](const fs::path& folder, std::uint64_t n) {
        folders.push_back(folder);
        counts.push_back(n);
    });
    // Each root that is a folder, then its sub-folders (a linked one too); a missing root is
    // never reached. The count runs on across the roots.
    ASSERT_EQ(folders.size(), 7u);
    EXPECT_EQ(folders[0], games);
    EXPECT_EQ(folders[5], tmp / "other");
    EXPECT_EQ(folders[6], tmp / "other" / "Gamma");
    // Entries 1 to 4 are the sub-folders of Games. A directory is read in no fixed order, so they
    // are sorted before comparing, in byte order: capitals come before "beta".
    std::vector<fs::path> in_games(folders.begin() + 1, folders.begin() + 5);
    std::sort(in_games.begin(), in_games.end());
    // .cache is told here, although its name keeps it from becoming a candidate.
    EXPECT_EQ(in_games, (std::vector<fs::path>{games / ".cache", games / "Alpha", games / "Linked", games / "beta"}));
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));

    auto quiet = scan_for_import(roots);
    EXPECT_EQ(result.roots, quiet.roots) << "telling changes nothing of the answer";
    EXPECT_EQ(result.candidates, quiet.candidates);
}

TEST(Scan, names_equal_but_for_letter_case_keep_the_order_found)
{
    TempDir tmp;
    make_files(tmp.path(), {{"r1/Game/game.exe", 10}, {"r1/Zeta/z.exe", 10}, {"r2/game/game.exe", 10}});
    auto list = scan_roots({tmp / "r1", tmp / "r2"});
    // "Game" and "game" are two folders under different roots, so neither replaces the other; the
    // tie is settled by the order of the roots.
    EXPECT_EQ(names(list), (std::vector<std::string>{"Game", "game", "r1", "r2", "Zeta"}));
}

TEST(Scan, links_inside_a_folder_are_not_followed_but_a_linked_sub_folder_is_examined)
{
    TempDir tmp;
    const fs::path games = tmp / "Games";
    make_files(games, {{"Loop/game.exe", 40}});
    // A relative link is resolved from the folder it lies in: "up" leads back to Games and "self"
    // to Loop, so a walk that followed them would go round in circles.
    fs::create_directory_symlink("..", games / "Loop" / "up");
    fs::create_directory_symlink(".", games / "Loop" / "self");
    make_files(tmp / "outside", {{"Far/far.exe", 25}});
    fs::create_directory_symlink(tmp / "outside" / "Far", games / "Far");
    fs::create_symlink(games / "Loop" / "game.exe", games / "Loop" / "copy.exe");

    auto list = scan_roots({games});
    EXPECT_EQ(names(list), (std::vector<std::string>{"Far", "Games", "Loop"}));
    ASSERT_EQ(list.size(), 3u);
    // The candidate keeps the path through the link, not the place it points to.
    EXPECT_EQ(list[0], (ScanCandidate{games / "Far", "Far", 25, games / "Far/far.exe", 1}));
    // Only the 40 bytes of Loop/game.exe count. The 25 bytes behind Far, and the links up, self
    // and copy.exe, add nothing.
    EXPECT_EQ(list[1].size_bytes, 40u) << "the linked folder is not part of the root";
    EXPECT_EQ(list[2].executable_count, 1u) << "a link to an executable is not counted";
    expect_agrees_with_the_routines(list);
}

TEST(Scan, a_folder_that_cannot_be_listed_adds_nothing)
{
    TempDir tmp;
    const fs::path games = tmp / "Games";
    make_files(games, {{"Locked/locked.exe", 10}, {"Open/open.exe", 10}});
    fs::permissions(games / "Locked", fs::perms::none);
    std::vector<ScanCandidate> list;
    {
        // The block ends the guard straight after the scan, so the clean-up runs with the former
        // rights; the list is declared outside to outlive it.
        WithoutFileRights guard;
        list = scan_roots({games});
    }
    // The folder must be readable again, or TempDir could not empty it when the test ends without
    // root's rights.
    fs::permissions(games / "Locked", fs::perms::owner_all);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Games", "Open"}));
    // The root is still measured: the walk passes over Locked and adds the 10 bytes of Open.
    EXPECT_EQ(list.front().size_bytes, 10u);
}

TEST(Scan, a_name_that_is_not_text_is_shown_with_replacements_and_its_path_refuses_the_answer)
{
    TempDir tmp;
    // The byte 0xE9 alone is no valid UTF-8, but a Linux file name may hold it.
    make_files(tmp / "caf\xE9", {{"game.exe", 10}});
    auto found = evaluate_folder(tmp / "caf\xE9");
    ASSERT_TRUE(found);
    // The bad byte becomes U+FFFD, three bytes in UTF-8. That is enough for showing a name, but
    // the path is not altered in this way, so the JSON answer fails instead.
    EXPECT_EQ(found->name, "caf\xEF\xBF\xBD");
    auto answer = scan_candidates_json({*found});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "path contains invalid UTF-8 characters");
}
