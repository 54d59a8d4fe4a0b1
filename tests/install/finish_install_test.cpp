/*
 * Checks, on real files in temporary folders, how a finished download becomes an installed game:
 * the folder name taken from a title, the choice of main program, the size count, and the
 * unpacking, recording and cleaning up around them. Most install tests build a Library, copy a
 * fixture ZIP into its download folder, run finish_install to its end and then compare the result,
 * the folder tree and the saved registry. The last tests call the staging functions directly,
 * since files are unpacked aside and moved in afterwards. Refusals are checked from both sides:
 * the error or fallback folder, and a tree snapshot taken beforehand that must still match.
 */
#include "install/install.h"

#include "common/time.h"
#include "install/staging.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
using namespace qm::test;

namespace {

// The file is created empty and then stretched, so its content is just zero bytes. That is enough
// here, because the searches judge a program by name, size and depth and do not need a runnable
// one.
void sized_file(const fs::path& p, std::uintmax_t size)
{
    spit(p, "");
    fs::resize_file(p, size);
}

// A library folder, a download folder beside it and a registry in a data folder.
struct Library {
    // Declared first because the members below are built from it, and members are initialised in
    // the order they are declared.
    TempDir root;
    fs::path lib = root / "lib";
    fs::path downloads = root / "downloads";
    // The constructor leaves the data folder unmade, so the first successful record has to create
    // it. One test depends on this and puts a plain file at that name to make the write fail.
    RegistryStore store{root / "data" / "installed.json", {}};

    Library()
    {
        fs::create_directories(lib);
        fs::create_directories(downloads);
    }

    // Installs go to `lib`, while `extra-lib` is guarded as a second library folder without being
    // created. The member is left at its default; tests about ownership set `places.member` on the
    // returned value before using it.
    InstallPlaces places() const
    {
        places::Machine guarded;
        guarded.library_folders = {lib, root / "extra-lib"};
        guarded.download_folders = {downloads};
        guarded.data_dir = root / "data";
        return {lib, guarded};
    }

    // Works on a copy because a successful install deletes its package, and the fixture has to
    // survive for the other tests. Overwriting lets a test reuse a name whose package was kept:
    // after the failed "two.zip" a good package is copied over the broken one.
    fs::path package(const std::string& fixture_name, const std::string& as)
    {
        fs::path to = downloads / as;
        fs::create_directories(to.parent_path());
        fs::copy_file(fixture(fixture_name), to, fs::copy_options::overwrite_existing);
        return to;
    }

    // Blocks until the task has finished, so the caller can look at the disk straight away. The
    // test of two simultaneous installs cannot use it and starts its tasks itself.
    Result<InstalledGame> install(const std::string& id, const std::string& title, const fs::path& downloaded)
    {
        return wait_for(finish_install(store, places(), {id, title, downloaded}));
    }
};

// A success turns into a fixed text instead of a call to error(), so comparing against an expected
// message fails readably when the install unexpectedly worked.
std::string error_text(const Result<InstalledGame>& r)
{
    return r.ok() ? std::string("(success)") : r.error().message();
}

// No account on the test machine has it: what it owns belongs to another user.
constexpr uid_t kOtherUser = 12345;

// Who plants what stands at a name. Another user's is planted by the test itself for a
// member of another uid, since only root could give a folder away.
enum class Planter { member, other_user };

// Files planted by the test carry its effective uid. Passing a different uid as the member
// therefore makes those same files foreign, without changing their owner on disk.
uid_t member_for(Planter by)
{
    return by == Planter::member ? ::geteuid() : kOtherUser;
}

// Sets the group to the same number as the user and acts on a link itself, not its target.
// ASSERT_EQ leaves just this helper when it fails; the calling test carries on with the failure
// recorded.
void own_by(const fs::path& p, uid_t uid)
{
    ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p;
}

// Folders are created with the umask applied, so tests that depend on exact write bits set them
// here afterwards.
void set_mode(const fs::path& p, mode_t mode)
{
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// What stands at `p`: a link or a file as well as a folder's tree.
Tree standing_at(const fs::path& p)
{
    // The link test has to come first: is_regular_file follows links, so a link to a file would
    // otherwise be recorded as that file's content and a swapped link could go unnoticed. The
    // empty key stands for `p` itself.
    if (fs::is_symlink(p)) return {{"", "<link to " + fs::read_symlink(p).string() + ">"}};
    if (fs::is_regular_file(p)) return {{"", slurp(p)}};
    return read_tree(p);
}

}  // namespace

TEST(InstallFolderName, follows_the_title_rules)
{
    // The endings show the order of the steps. "Title. ." loses its last dot, then the space, and
    // the dot before it stays, whereas "Dots..." loses its whole run of dots. By the same steps ".
    // ." shrinks to ".", which is why it needs the fallback name. Each forbidden character gives
    // one underscore, so "***" becomes three.
    const std::pair<const char*, const char*> cases[] = {
        {"Half-Life 2", "Half-Life 2"},
        {"  Portal  ", "Portal"},
        {"Tab\t", "Tab_"},  // control characters are replaced before the trim
        {"Game: Subtitle", "Game_ Subtitle"},
        {"a/b\\c|d", "a_b_c_d"},
        {"***", "___"},
        {"Ctrl\x01", "Ctrl_"},
        {"Del\x7f", "Del\x7f"},
        {"Title. .", "Title."},
        {"Dots...", "Dots"},
        {"\u00a0Wide\u3000", "Wide"},
        {". a", ". a"},
        {"", "Game"},
        {"   ", "Game"},
        {"...", "Game"},
        {". .", "Game"},   // would otherwise be ".", the library folder itself
        {".. .", "Game"},  // would otherwise be ".."
        {". \u00a0.", "Game"},
    };
    for (auto [title, want] : cases) EXPECT_EQ(install_folder_name(title), want) << '"' << title << '"';
}

// Title matching ignores case, spaces and hyphens: "MY GAME" finds mygame.exe at 1,000,000 bytes
// although other.exe has 50,000,000. Size decides once no name matches.
TEST(FindMainExecutable, prefers_the_title_then_size_then_depth)
{
    TempDir d;
    sized_file(d / "bin" / "mygame.exe", 1'000'000);
    sized_file(d / "other.exe", 50'000'000);
    EXPECT_EQ(find_main_executable(d.path(), "MY GAME"), d / "bin" / "mygame.exe");
    EXPECT_EQ(find_main_executable(d.path(), "Something Else"), d / "other.exe");

    // Neither name matches "x" and both files have 100 bytes, which leaves depth to decide: 1 for
    // same2.exe against 2 for a/same.exe.
    TempDir t;
    sized_file(t / "a" / "same.exe", 100);
    sized_file(t / "same2.exe", 100);
    EXPECT_EQ(find_main_executable(t.path(), "x"), t / "same2.exe") << "equal sizes: the shallower one";

    // A matching name outranks both size and depth: 10 bytes in a subfolder win over 9000 bytes at
    // the top.
    TempDir h;
    sized_file(h / "hl2.exe", 9000);
    sized_file(h / "bin" / "HalfLife2.EXE", 10);
    EXPECT_EQ(find_main_executable(h.path(), "Half-Life 2"), h / "bin" / "HalfLife2.EXE");
}

// Game_README.exe contains the title and is still passed over, so the exclusion of tools comes
// before the title match. A bare ".exe", a folder with that ending and a further suffix after it
// do not count as programs either.
TEST(FindMainExecutable, skips_tools_deep_files_and_other_names)
{
    TempDir d;
    sized_file(d / "setup.exe", 10);
    sized_file(d / "unins000.exe", 10);
    sized_file(d / "Config.EXE", 10);
    sized_file(d / "Game_README.exe", 10);
    sized_file(d / "game.exe.bak", 10);
    sized_file(d / ".exe", 10);
    fs::create_directories(d / "folder.exe");
    sized_file(d / "a" / "b" / "c" / "deep.exe", 10);  // depth 4
    EXPECT_EQ(find_main_executable(d.path(), "game"), std::nullopt);

    // With a single byte this file would lose on size to any of the 10-byte ones above. Its being
    // chosen shows that they are excluded, not merely ranked lower.
    sized_file(d / "a" / "b" / "ok.exe", 1);  // depth 3
    EXPECT_EQ(find_main_executable(d.path(), "game"), d / "a" / "b" / "ok.exe");
}

TEST(FindMainExecutable, counts_links_to_files_but_does_not_enter_linked_folders)
{
    TempDir outside, d;
    sized_file(outside / "big.exe", 5000);
    // The 5000-byte program behind this link must stay unseen; entering linked folders could lead
    // the search out of the game's folder.
    fs::create_directory_symlink(outside.path(), d / "linked");
    EXPECT_EQ(find_main_executable(d.path(), "x"), std::nullopt);
    fs::create_symlink(outside / "big.exe", d / "game.exe");
    // The result is the link's own path inside the game's folder, not the path of the file it
    // points to.
    EXPECT_EQ(find_main_executable(d.path(), "game"), d / "game.exe");
}

TEST(FolderSize, adds_plain_files_only)
{
    TempDir outside, d;
    sized_file(outside / "huge.bin", 1 << 20);
    spit(d / "a.txt", "12345");
    spit(d / "sub" / "deeper" / "b.txt", "123");
    fs::create_symlink(outside / "huge.bin", d / "link.bin");
    fs::create_directory_symlink(outside.path(), d / "linkdir");
    // 5 bytes from a.txt plus 3 from b.txt. Neither the linked 1 MiB file nor the linked folder
    // adds anything.
    EXPECT_EQ(folder_size(d.path()), 8u);
    // A path to a file gives that file's size, and a path that does not exist counts as 0 instead
    // of failing.
    EXPECT_EQ(folder_size(d / "a.txt"), 5u);
    EXPECT_EQ(folder_size(d / "absent"), 0u);
}

TEST(FinishInstall, unpacks_deletes_the_package_and_registers_the_game)
{
    Library l;
    fs::path pkg = l.package("demo-game.zip", "Demo Game/demo-game.zip");
    auto r = l.install("demo", "Demo Game", pkg);
    ASSERT_TRUE(r.ok()) << error_text(r);
    fs::path folder = l.lib / "Demo Game";
    EXPECT_EQ(r->game_id, "demo");
    EXPECT_EQ(r->install_path, folder);
    // "Demo Game" appears twice because the package has a top folder of that name, which is kept
    // under the folder made from the title. The larger setup.exe, 9000 bytes against 3000, is not
    // taken.
    EXPECT_EQ(r->executable, folder / "Demo Game" / "DemoGame.exe");
    // The package's four files: 3000 for DemoGame.exe, 9000 for setup.exe, 50000 for
    // data/level1.pak and 700 for the remaining one, 62700 in all.
    EXPECT_EQ(r->size_bytes, 3000u + 9000u + 50000u + 700u);
    EXPECT_EQ(r->save_base_sha256, std::nullopt);
    EXPECT_TRUE(parse_rfc3339(r->installed_at).has_value());
    EXPECT_FALSE(fs::exists(pkg));
    // Parsed from the file itself rather than asked of the store, so that the record is known to
    // have reached the disk.
    auto on_disk = read_installed_games(slurp(l.store.path));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(on_disk->at("demo"), *r);

    // Again, as the page does at the next start: answered at once, the new package kept.
    fs::path again = l.package("demo-game.zip", "again.zip");
    auto second = l.install("demo", "Demo Game", again);
    ASSERT_TRUE(second.ok());
    // Equality covers installed_at as well, so the answer is the existing record and not a fresh
    // one that happens to look alike.
    EXPECT_EQ(*second, *r);
    EXPECT_TRUE(fs::exists(again));
}

TEST(FinishInstall, keeps_the_package_until_the_game_is_recorded)
{
    Library l;
    fs::path pkg = l.package("demo-game.zip", "demo.zip");
    spit(l.root / "data", "a file where the data folder was");  // installed.json cannot be written
    auto r = l.install("demo", "Demo Game", pkg);
    // rfind with position 0 tests for a prefix. The rest of the message comes from the system
    // error and is left open.
    EXPECT_EQ(error_text(r).rfind("File error: ", 0), 0u) << error_text(r);
    EXPECT_TRUE(fs::exists(pkg)) << "a retry needs the package";
    EXPECT_EQ(wait_for(registry_get(l.store, "demo")), std::nullopt) << "not installed until it is recorded";

    fs::remove(l.root / "data");
    // The same package file is used again, which works only because the failed attempt left it in
    // place.
    auto again = l.install("demo", "Demo Game", pkg);
    ASSERT_TRUE(again.ok()) << error_text(again);
    // An attempt that was not recorded must not use up the name: the retry gets "Demo Game" and
    // not "Demo Game (2)".
    EXPECT_EQ(again->install_path, l.lib / "Demo Game");
    EXPECT_FALSE(fs::exists(pkg));
    auto on_disk = read_installed_games(slurp(l.store.path));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(on_disk->at("demo"), *again);
}

TEST(FinishInstall, reads_the_zip_test_from_the_name_alone)
{
    Library l;
    // The ending is compared without regard to case, so PACKAGE.ZIP is unpacked like any other
    // package.
    auto upper = l.install("u", "Upper", l.package("demo-game.zip", "u/PACKAGE.ZIP"));
    ASSERT_TRUE(upper.ok()) << error_text(upper);
    EXPECT_EQ(upper->install_path, l.lib / "Upper");

    // The content is a valid ZIP, but the name ends in .part. The folder holding the file is then
    // registered as the game, and the file stays because it now belongs to that game. The
    // subfolder `p` matters, as the download folder itself would be refused.
    fs::path part = l.package("demo-game.zip", "p/package.zip.part");
    auto partial = l.install("p", "Partial", part);
    ASSERT_TRUE(partial.ok()) << error_text(partial);
    EXPECT_EQ(partial->install_path, l.downloads / "p") << "not a ZIP: registered where it lies";
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(l.lib / "Partial"));

    // When the download is a folder, that folder is registered, not its parent. It lies outside
    // the library and is left where it is.
    fs::create_directories(l.root / "elsewhere" / "Folder Game");
    sized_file(l.root / "elsewhere" / "Folder Game" / "fg.exe", 10);
    auto folder = l.install("f", "Folder Game", l.root / "elsewhere" / "Folder Game");
    ASSERT_TRUE(folder.ok()) << error_text(folder);
    EXPECT_EQ(folder->install_path, l.root / "elsewhere" / "Folder Game");
    EXPECT_EQ(folder->executable, l.root / "elsewhere" / "Folder Game" / "fg.exe");
    EXPECT_EQ(folder->size_bytes, 10u);
}

TEST(FinishInstall, never_registers_a_folder_that_holds_more_than_the_game)
{
    Library l;
    // Registering a folder does not require a program in it; first.bin is enough to make this a
    // game that the rows below can collide with.
    fs::create_directories(l.root / "games" / "first");
    spit(l.root / "games" / "first" / "first.bin", "x");
    ASSERT_TRUE(l.install("first", "First", l.root / "games" / "first").ok());

    struct Case {
        fs::path downloaded;
        std::string message;
    };
    // For a file the folder judged is its parent, so lib/loose.bin and lib itself give the same
    // message. The files named here are never created: the refusal depends on where they would
    // lie. The row for notes.txt shows that a folder above a library folder is refused too, and
    // "games" is refused for holding the first game one level down.
    const Case cases[] = {
        {l.lib / "loose.bin", "Cannot register a library folder as a game's folder: " + l.lib.string()},
        {l.lib, "Cannot register a library folder as a game's folder: " + l.lib.string()},
        {l.root / "extra-lib" / "x.bin", "Cannot register a library folder as a game's folder: " +
                                             (l.root / "extra-lib").string()},
        {l.root / "notes.txt", "Cannot register a library folder as a game's folder: " + l.root.path().string()},
        {l.downloads / "loose.exe", "Cannot register a download folder as a game's folder: " + l.downloads.string()},
        {l.root / "data" / "stray.bin",
         "Cannot register Quellmoor's own data folder as a game's folder: " + (l.root / "data").string()},
        {l.root / "games" / "other.bin",
         "Cannot register a folder that holds other installed games: " + (l.root / "games").string()},
        {l.root / "games" / "first" / "again.bin",
         "Cannot register a folder that holds other installed games: " + (l.root / "games" / "first").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.downloaded.string());
        auto r = l.install("second", "Second", c.downloaded);
        EXPECT_EQ(error_text(r), c.message);
        EXPECT_EQ(wait_for(registry_get(l.store, "second")), std::nullopt);
    }
    // The game's own folder again is fine: it replaces its own record.
    EXPECT_TRUE(l.install("first", "First", l.root / "games" / "first" / "first.bin").ok());
}

TEST(FinishInstall, reinstalls_a_game_whose_folder_is_gone)
{
    Library l;
    ASSERT_TRUE(l.install("demo", "Demo Game", l.package("demo-game.zip", "a.zip")).ok());
    // Gives the old record a value that a new install lacks, so that the check below can tell a
    // new record from an updated one.
    ASSERT_TRUE(wait_for(registry_set_save_base(l.store, "demo", std::string("abc"))).ok());
    // With the folder still there the install would be answered from the record at once; its
    // absence is what causes a real reinstall.
    fs::remove_all(l.lib / "Demo Game");

    fs::path pkg = l.package("demo-game.zip", "b.zip");
    auto r = l.install("demo", "Demo Game", pkg);
    ASSERT_TRUE(r.ok()) << error_text(r);
    // The mark belonged to the deleted installation. Carrying "abc" over would tie the new files
    // to a save state from the old ones.
    EXPECT_EQ(r->save_base_sha256, std::nullopt);
    EXPECT_TRUE(fs::exists(l.lib / "Demo Game" / "Demo Game" / "DemoGame.exe"));
    EXPECT_FALSE(fs::exists(pkg));
}

TEST(FinishInstall, unpacks_into_an_existing_folder_of_that_name)
{
    Library l;
    spit(l.lib / "Demo Game" / "keep.txt", "mine");
    // Lies at a path the package also contains, so it must be replaced, while keep.txt has no
    // counterpart there and must survive.
    spit(l.lib / "Demo Game" / "Demo Game" / "setup.exe", "old");
    auto r = l.install("demo", "Demo Game", l.package("demo-game.zip", "a.zip"));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(r->install_path, l.lib / "Demo Game");
    EXPECT_EQ(slurp(l.lib / "Demo Game" / "keep.txt"), "mine");
    EXPECT_EQ(fs::file_size(l.lib / "Demo Game" / "Demo Game" / "setup.exe"), 9000u);
    // The size is that of the whole folder, not of the package: 62700 unpacked bytes plus the 4 of
    // "mine" make 62704.
    EXPECT_EQ(r->size_bytes, 3000u + 9000u + 50000u + 700u + 4u);
}

TEST(FinishInstall, unpacking_into_an_existing_folder_replaces_links_and_refuses_a_file_in_a_folders_place)
{
    Library l;
    TempDir outside;
    spit(outside / "file.txt", "outside");
    fs::create_directories(outside / "dir");
    const Tree before = read_tree(outside.path());
    fs::create_directories(l.lib / "Demo Game" / "Demo Game");
    // One link stands where the package has a folder and the next where it has a file. Followed,
    // they would put level1.pak into the outside folder and write setup.exe over the outside file.
    fs::create_directory_symlink(outside / "dir", l.lib / "Demo Game" / "Demo Game" / "data");
    fs::create_symlink(outside / "file.txt", l.lib / "Demo Game" / "Demo Game" / "setup.exe");
    auto r = l.install("demo", "Demo Game", l.package("demo-game.zip", "a.zip"));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(tree_difference(read_tree(outside.path()), before), "") << "nothing may land outside the game's folder";
    EXPECT_FALSE(fs::is_symlink(l.lib / "Demo Game" / "Demo Game" / "data"));
    EXPECT_EQ(fs::file_size(l.lib / "Demo Game" / "Demo Game" / "data" / "level1.pak"), 50000u);
    EXPECT_FALSE(fs::is_symlink(l.lib / "Demo Game" / "Demo Game" / "setup.exe"));
    EXPECT_EQ(fs::file_size(l.lib / "Demo Game" / "Demo Game" / "setup.exe"), 9000u);

    // A file where the package has a folder: refused before anything is moved.
    Library other;
    spit(other.lib / "Demo Game" / "Demo Game", "a file");
    auto refused = other.install("demo", "Demo Game", other.package("demo-game.zip", "a.zip"));
    EXPECT_EQ(error_text(refused), "File error: Not a directory (os error 20)");
    // The full tree is compared, so a leftover staging folder or a partly moved file would show up
    // just as a changed "Demo Game" would.
    EXPECT_EQ(tree_difference(read_tree(other.lib), Tree{{"Demo Game", "<dir>"}, {"Demo Game/Demo Game", "a file"}}), "");
}

// Whoever can change the game's folder can swap its program, which the member's Play then
// runs; a link there would have the files written wherever it points.
TEST(FinishInstall, unpacks_only_into_a_folder_it_makes_or_one_the_member_alone_can_change)
{
    struct Case {
        const char* what;
        // Makes what stands at the game's folder name, in a folder `elsewhere` of its own.
        std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
        // Chooses the uid the install takes for the member; with `other_user` the planted files
        // are foreign to it.
        Planter by;
        bool used;  // the game goes there; otherwise into the next free name
        // Off by default, so that just the row that changes a folder's group has to set it.
        bool needs_root = false;
    };
    // The planted program has the same inner path as the package's own. Where the folder is used
    // it is replaced by 3000 bytes; where it is refused the text "kept" must remain.
    auto own_folder = [](const fs::path& at, mode_t mode) {
        spit(at / "Demo Game" / "DemoGame.exe", "kept");
        set_mode(at, mode);
    };
    // Each refused row differs from the accepted folder in what decides it: the owner, a write bit
    // for group or others, or not being a real folder at all. In 0775 the middle digit lets the
    // group write, in 0757 the last digit lets everyone else.
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, Planter::member, true},
        {"the member's own folder", [&](const fs::path& at, const fs::path&) { own_folder(at, 0755); }, Planter::member, true},
        {"a folder of another user", [&](const fs::path& at, const fs::path&) { own_folder(at, 0755); }, Planter::other_user,
         false},
        {"a folder of another user that everyone may write",
         [&](const fs::path& at, const fs::path&) { own_folder(at, 0777); }, Planter::other_user, false},
        // The member's own private group may write it, so it counts as the member's alone
        // unless the group is another's; only root can hand it one.
        {"the member's folder that a group of others may write",
         [&](const fs::path& at, const fs::path&) {
             own_folder(at, 0775);
             // A uid of -1 leaves the owner as it is and changes the group alone, so ownership
             // cannot be the reason for the refusal.
             ASSERT_EQ(::lchown(at.c_str(), static_cast<uid_t>(-1), kOtherUser), 0) << at;
         },
         Planter::member, false, true},
        {"the member's folder that others may write", [&](const fs::path& at, const fs::path&) { own_folder(at, 0757); },
         Planter::member, false},
        {"a link to a folder of the member's",
         [&](const fs::path& at, const fs::path& elsewhere) {
             // The target would be accepted if it stood there itself; the link alone has to rule
             // the name out.
             own_folder(elsewhere / "mine", 0755);
             fs::create_directory_symlink(elsewhere / "mine", at);
         },
         Planter::member, false},
        {"a link to a folder of another user",
         [&](const fs::path& at, const fs::path& elsewhere) {
             own_folder(elsewhere / "theirs", 0777);
             fs::create_directory_symlink(elsewhere / "theirs", at);
         },
         Planter::other_user, false},
        {"a link to nothing", [](const fs::path& at, const fs::path& elsewhere) {
             // An existence check that follows links reports a dangling link as absent, which
             // would make the name look free. It has to count as taken.
             fs::create_directory_symlink(elsewhere / "absent", at);
         },
         Planter::member, false},
        {"a file", [](const fs::path& at, const fs::path&) { spit(at, "a file"); }, Planter::member, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Moves on to the next row, because GTEST_SKIP would return from the test and drop the
        // rows after this one.
        if (c.needs_root && ::geteuid() != 0) {
            std::cerr << "[ row skipped ] " << c.what << ": needs root\n";
            continue;
        }
        // A new library for each row keeps "(2)" the next free name; in a shared one the earlier
        // rows would have used it up.
        Library l;
        TempDir elsewhere;
        const fs::path at = l.lib / "Moss Gardens";
        c.plant(at, elsewhere.path());
        // Taken after planting and before the install, so any difference found later was made by
        // the install.
        const Tree planted = standing_at(at), outside = read_tree(elsewhere.path());
        InstallPlaces places = l.places();
        places.member = member_for(c.by);
        auto r = wait_for(finish_install(l.store, places, {"moss", "Moss Gardens", l.package("demo-game.zip", "moss.zip")}));
        ASSERT_TRUE(r.ok()) << error_text(r);
        const fs::path folder = c.used ? at : l.lib / "Moss Gardens (2)";
        EXPECT_EQ(r->install_path, folder);
        EXPECT_EQ(r->executable, folder / "Demo Game" / "DemoGame.exe");
        // The planted file has 4 bytes and the package's 3000, so the length shows that the
        // program was replaced where the folder already existed.
        EXPECT_EQ(slurp(folder / "Demo Game" / "DemoGame.exe").size(), 3000u);
        EXPECT_EQ(tree_difference(read_tree(elsewhere.path()), outside), "") << "nothing written through a link";
        if (!c.used) {
            EXPECT_EQ(tree_difference(standing_at(at), planted), "") << "nothing written into it";
        }
    }
}

// Who the member is comes from the install's places, not from whoever runs the tests.
TEST(FinishInstall, takes_an_existing_folder_only_when_the_member_owns_it)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the member's folder is given to another uid here";
    Library l;
    InstallPlaces places = l.places();
    places.member = kOtherUser;
    spit(l.lib / "Moss Gardens" / "theirs.txt", "x");  // the test's own, not the member's
    set_mode(l.lib / "Moss Gardens", 0755);
    // This folder exists already and is still the one chosen, since it is given to the member
    // below. The search thus accepts an existing numbered folder on the same terms as the plain
    // name.
    fs::create_directories(l.lib / "Moss Gardens (2)");
    set_mode(l.lib / "Moss Gardens (2)", 0755);
    own_by(l.lib / "Moss Gardens (2)", kOtherUser);
    auto r = wait_for(finish_install(l.store, places, {"moss", "Moss Gardens", l.package("demo-game.zip", "moss.zip")}));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(r->install_path, l.lib / "Moss Gardens (2)");
    // One file means theirs.txt alone: nothing was unpacked into the folder that was passed over.
    EXPECT_EQ(count_files(read_tree(l.lib / "Moss Gardens")), 1u);
}

// A package's folder is deleted with the game, so it may not be a place that holds more:
// a title that names one takes the next free name, as a title another game has does.
TEST(FinishInstall, a_title_that_names_a_folder_holding_more_than_the_game_takes_the_next_free_name)
{
    Library l;
    // Holder is not itself registered as a game. It is ruled out because the game "inner" lies
    // below it and would be deleted along with whatever was installed there.
    fs::create_directories(l.lib / "Holder" / "inner");
    ASSERT_TRUE(l.install("inner", "Inner", l.lib / "Holder" / "inner").ok());
    struct Case {
        fs::path install_dir;
        std::string title;
        fs::path guarded;  // what the title names
    };
    const Case cases[] = {
        {l.lib, "Holder", l.lib / "Holder"},  // holds another game
        {l.root.path(), "downloads", l.downloads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        InstallPlaces places = l.places();
        // Changes only where new folders are made; the guarded folders stay as they were. With the
        // root as target, the title "downloads" leads straight to the guarded download folder.
        places.install_dir = c.install_dir;
        // Read before the package is copied in. In the "downloads" row the package lies inside
        // this very folder, so the trees match again only once the install has deleted it.
        const Tree before = read_tree(c.guarded);
        fs::path pkg = l.package("demo-game.zip", "pkg.zip");
        // The title is part of the id, so the second row is a different game and is not answered
        // from the first row's record.
        auto r = wait_for(finish_install(l.store, places, {"demo " + c.title, c.title, pkg}));
        ASSERT_TRUE(r.ok()) << error_text(r);
        EXPECT_EQ(r->install_path, c.install_dir / (c.title + " (2)"));
        EXPECT_EQ(slurp(r->install_path / "Demo Game" / "DemoGame.exe").size(), 3000u);
        EXPECT_EQ(tree_difference(read_tree(c.guarded), before), "") << "nothing unpacked into what the title names";
    }
}

TEST(FinishInstall, gives_a_second_game_of_the_same_title_a_folder_of_its_own)
{
    Library l;
    auto first = l.install("one", "Demo Game", l.package("demo-game.zip", "one.zip"));
    ASSERT_TRUE(first.ok()) << error_text(first);
    spit(l.lib / "Demo Game" / "mine.txt", "first game's file");

    // A failed attempt takes the next name and leaves nothing there; its retry takes it again.
    auto failed = l.install("two", "Demo Game", l.package("badcrc-deflate.zip", "two.zip"));
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(fs::exists(l.lib / "Demo Game (2)"));
    auto second = l.install("two", "Demo Game", l.package("demo-game.zip", "two.zip"));
    ASSERT_TRUE(second.ok()) << error_text(second);
    EXPECT_EQ(second->install_path, l.lib / "Demo Game (2)");
    EXPECT_EQ(second->executable, l.lib / "Demo Game (2)" / "Demo Game" / "DemoGame.exe");
    auto third = l.install("three", "Demo Game", l.package("demo-game.zip", "three.zip"));
    ASSERT_TRUE(third.ok()) << error_text(third);
    EXPECT_EQ(third->install_path, l.lib / "Demo Game (3)");

    EXPECT_EQ(wait_for(registry_get(l.store, "one"))->install_path, l.lib / "Demo Game");
    EXPECT_EQ(slurp(l.lib / "Demo Game" / "mine.txt"), "first game's file");
    // The package's four files and mine.txt.
    EXPECT_EQ(count_files(read_tree(l.lib / "Demo Game")), 5u) << "nothing of the others in the first game's folder";
    auto on_disk = read_installed_games(slurp(l.store.path));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(on_disk->at("three").install_path, l.lib / "Demo Game (3)");

    // The first game installed again (its folder gone) takes its own name back.
    fs::remove_all(l.lib / "Demo Game");
    // The other two records still hold "(2)" and "(3)", but the plain name belongs to this game's
    // own record, so it does not move on to "(4)".
    auto again = l.install("one", "Demo Game", l.package("demo-game.zip", "one.zip"));
    ASSERT_TRUE(again.ok()) << error_text(again);
    EXPECT_EQ(again->install_path, l.lib / "Demo Game");
}

TEST(FinishInstall, two_games_of_one_title_finishing_at_once_take_two_folders)
{
    Library l;
    auto places = l.places();
    // Returns with the task started but not awaited. Both have to be started before the first
    // get(), or the installs would run one after the other and the race for the name would not be
    // tested.
    auto start = [&](const std::string& id) {
        fs::path pkg = l.package("demo-game.zip", id + ".zip");
        return start_task(finish_install(l.store, places, {id, "Demo Game", pkg}));
    };
    auto a = start("a");
    auto b = start("b");
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra.ok()) << error_text(ra);
    ASSERT_TRUE(rb.ok()) << error_text(rb);
    EXPECT_NE(ra->install_path, rb->install_path);
    std::set<fs::path> folders{ra->install_path, rb->install_path};
    // Which game gets the plain name depends on timing, so the two paths are compared as a set.
    EXPECT_EQ(folders, (std::set<fs::path>{l.lib / "Demo Game", l.lib / "Demo Game (2)"}));
}

TEST(FinishInstall, a_failed_extraction_registers_nothing_and_keeps_the_package)
{
    Library l;
    fs::path pkg = l.package("badcrc-deflate.zip", "bad.zip");
    auto r = l.install("bad", "Bad", pkg);
    // The message names the place where the file was meant to end up, not the staging folder it
    // was being unpacked into.
    EXPECT_EQ(error_text(r), "Could not unpack " + (l.lib / "Bad" / "bad.txt").string() + ": Invalid checksum");
    EXPECT_TRUE(fs::exists(pkg));
    EXPECT_EQ(wait_for(registry_get(l.store, "bad")), std::nullopt);
    EXPECT_TRUE(read_tree(l.lib).empty()) << "nothing that looks like a game, nothing half-written";

    // A folder that held files before keeps them as they were.
    const Tree before{{"bad.txt", "mine"}, {"notes.txt", "also mine"}};
    // Has the same name as the file that fails to unpack, so writing straight into the folder
    // would damage it. The text "mine" surviving shows that nothing is moved in before the whole
    // package has been unpacked.
    spit(l.lib / "Kept" / "bad.txt", "mine");
    spit(l.lib / "Kept" / "notes.txt", "also mine");
    auto over = l.install("kept", "Kept", l.package("badcrc-deflate.zip", "kept.zip"));
    EXPECT_EQ(error_text(over), "Could not unpack " + (l.lib / "Kept" / "bad.txt").string() + ": Invalid checksum");
    EXPECT_EQ(tree_difference(read_tree(l.lib / "Kept"), before), "");
    EXPECT_EQ(read_tree(l.lib).size(), 3u) << "the folder and its two files, nothing beside them";

    // A package that does not exist is reported as a plain file error, without the "Could not
    // unpack" wording.
    auto missing = l.install("none", "None", l.downloads / "absent.zip");
    EXPECT_EQ(error_text(missing), "File error: No such file or directory (os error 2)");
}

TEST(Staging, a_start_removes_only_the_noted_folders_that_carry_a_staging_mark)
{
    TempDir root;
    const fs::path notes = staging_notes_dir(root / "data");
    // A note is a small file whose text is the path of a staging folder. The half-written file
    // makes the folder non-empty, so removing it has to work recursively.
    auto leftover = [&](const std::string& note, const fs::path& folder) {
        spit(notes / note, folder.string());
        spit(folder / "half.bin", "half");
    };
    // The mark may be the whole start of the name, as here, or follow another name, as in the next
    // line. After it come 16 hex digits; the four in "d.note" are too few for the folder to be
    // deleted.
    leftover("a.note", root / "lib" / ".quellmoor-unpack-0123456789abcdef");
    leftover("b.note", root / "game" / "Slot 1.quellmoor-restore-fedcba9876543210");
    leftover("c.note", root / "precious");                       // a damaged note: not a staging folder
    leftover("d.note", root / "lib" / ".quellmoor-unpack-1234");  // nor is this
    spit(notes / "e.note", (root / "lib" / ".quellmoor-unpack-00000000000000ff").string());  // never made
    spit(notes / "f.note.tmp", "cut short");

    // All six notes are listed, the .tmp one included; whether a folder may go is decided later,
    // at removal.
    auto listed = leftover_staging_notes(notes);
    EXPECT_EQ(listed.size(), 6u);
    // A staging folder begun after the listing is this run's own and stays.
    auto current = StagingFolder::make(root / "lib", kUnpackStagingPrefix, notes);
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(leftover_staging_notes(notes).size(), 7u) << "noted while it exists";

    // Counts folders really removed, which are those of "a" and "b". The folders of "c" and "d"
    // lack a full mark and the one of "e" does not exist.
    EXPECT_EQ(remove_leftover_staging(listed), 2u);
    EXPECT_FALSE(fs::exists(root / "lib" / ".quellmoor-unpack-0123456789abcdef"));
    EXPECT_FALSE(fs::exists(root / "game" / "Slot 1.quellmoor-restore-fedcba9876543210"));
    EXPECT_EQ(slurp(root / "precious" / "half.bin"), "half");
    EXPECT_TRUE(fs::exists(root / "lib" / ".quellmoor-unpack-1234" / "half.bin"));
    EXPECT_TRUE(fs::is_directory(current->path()));
    // The one left belongs to `current`. The six listed notes are all gone, even those whose
    // folders were spared, so a damaged note is not read again at each start.
    ASSERT_EQ(leftover_staging_notes(notes).size(), 1u);

    fs::remove(current->path());
    // Assigning an error destroys the StagingFolder held in the result, and its end takes the note
    // away. The folder itself was already removed by hand in the line before.
    current = AppError::message("let go");
    EXPECT_TRUE(leftover_staging_notes(notes).empty()) << "the note goes with its folder";
}

// What the install chose can change before the files move in: the move looks again, at
// what it then opens, and never writes through a link.
TEST(Staging, moves_in_only_where_the_member_alone_can_change_what_it_opens)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
        Planter by;
        bool moved;
    };
    // The modes are set so that one thing decides each refusal: the linked folder is 0700 and the
    // member's, the other user's is 0755 with no write bit for outsiders, and the 0777 one has the
    // right owner.
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, Planter::member, true},
        {"the member's own folder", [](const fs::path& at, const fs::path&) {
             spit(at / "old.txt", "old");
             set_mode(at, 0700);
         },
         Planter::member, true},
        {"a link to a folder of the member's", [](const fs::path& at, const fs::path& elsewhere) {
             fs::create_directories(elsewhere / "mine");
             set_mode(elsewhere / "mine", 0700);
             fs::create_directory_symlink(elsewhere / "mine", at);
         },
         Planter::member, false},
        {"a folder of another user", [](const fs::path& at, const fs::path&) {
             fs::create_directories(at);
             set_mode(at, 0755);
         },
         Planter::other_user, false},
        {"the member's folder that others may write", [](const fs::path& at, const fs::path&) {
             fs::create_directories(at);
             set_mode(at, 0777);
         },
         Planter::member, false},
        {"a file", [](const fs::path& at, const fs::path&) { spit(at, "a file"); }, Planter::member, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root, elsewhere;
        const fs::path staging = root / ".staged", at = root / "Moss Gardens";
        spit(staging / "MossGardens.exe", "the game");
        c.plant(at, elsewhere.path());
        const Tree planted = standing_at(at), outside = read_tree(elsewhere.path());
        // Called directly with a chosen target, so there is no next free name to fall back on as
        // in finish_install: an unsuitable folder is an error here.
        auto moved = move_staged_into(staging, at, member_for(c.by));
        EXPECT_EQ(tree_difference(read_tree(elsewhere.path()), outside), "");
        if (c.moved) {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a success.
            EXPECT_TRUE(moved.ok()) << moved.error().message();
            EXPECT_EQ(slurp(at / "MossGardens.exe"), "the game");
        } else {
            // One message covers a link, a foreign owner, open write bits and a plain file; the
            // caller learns which path was refused but not why.
            EXPECT_EQ(moved.ok() ? std::string("(success)") : moved.error().message(),
                      "Cannot install into a folder that is not yours alone: " + at.string());
            EXPECT_EQ(tree_difference(standing_at(at), planted), "");
            EXPECT_EQ(slurp(staging / "MossGardens.exe"), "the game") << "the staged files stay the caller's";
        }
    }
}
