/*
 * Links, unlinks, uninstalls and opens games against a real folder tree in a temporary directory,
 * and checks the messages, the files and the registry afterwards. The fixture's helpers run each
 * task to its end before they return, so a test can look at the results at once. The registry is
 * checked both in memory and as saved in installed.json, because the two must agree. Running games
 * and guarded places are plain state that a test sets before the call that should heed it. The
 * last test exercises the tree removal by itself, without a registry.
 */
#include "install/library.h"

#include "file_rights.h"
#include "noting_opener.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qm;
using namespace qm::test;

namespace {

// Reduces a result of any type to its message, or to nothing on success, so that calls returning
// different types fit one table of expected texts.
template <class T>
std::optional<std::string> failure(const Result<T>& r)
{
    if (r.ok()) return std::nullopt;
    return r.error().message();
}

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_places();
        // The two files of this game come to 300 + 700 = 1000 bytes, the size that linking must
        // report.
        spit(root / "lib" / "Moss" / "MossGardens.exe", std::string(300, 'm'));
        spit(root / "lib" / "Moss" / "data" / "moss.pak", std::string(700, 'p'));
        spit(root / "lib" / "Kestrel" / "Kestrel.exe", "k");
        spit(root / "home" / "notes.txt", "mine");
    }

    // Kept apart from SetUp because a test that changes the places for one case has to put them
    // back before the next.
    void reset_places()
    {
        places.library_folders = {root / "lib", root / "extra"};
        places.download_folders = {root / "downloads"};
        places.home = root / "home";
        places.data_dir = root / "data";
        places.wine_prefix = root / "prefix";
    }

    Result<InstalledGame> link(const std::string& id, const std::string& title, const fs::path& path)
    {
        return wait_for(link_installed(registry, places, LinkArgs{id, title, path}));
    }
    // Uninstalling takes the guarded places because it deletes files; unlinking below does without
    // them, as it only drops the entry.
    Result<Uninstalled> uninstall(const std::string& id) { return wait_for(uninstall_game(registry, launcher, places, id)); }
    Result<void> unlink(const std::string& id) { return wait_for(unlink_installed(registry, launcher, id)); }
    Result<void> open(const std::string& id) { return wait_for(open_install_folder(registry, opener, id)); }

    // Writes the entry straight into the registry, past the checks that linking makes. Tests can
    // so register a folder that linking would refuse or that does not exist. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void register_game(const std::string& id, const std::string& title, const fs::path& folder)
    {
        InstalledGame g{id, title, folder, std::nullopt, 1, "2026-01-02T03:04:05+00:00", std::nullopt};
        ASSERT_TRUE(wait_for(registry_upsert(registry, g)).ok());
    }
    // Starts no process: an entry under the game's id is enough for the game to count as running.
    void set_running(const std::string& id) { (*launcher.running.write_blocking())[id] = RunningGame{id, id, "s1", "now", 0}; }
    bool registered(const std::string& id) { return wait_for(registry_get(registry, id)).has_value(); }
    // Reads the file anew instead of asking the store, so it shows what was really saved. The file
    // must exist and parse, as the result is dereferenced unchecked.
    InstalledGames on_disk() { return *read_installed_games(slurp(root / "data" / "installed.json")); }

    // Must stay before the registry, whose path is built from it; members are initialised in this
    // order and destroyed in reverse, so the tree outlives the store.
    TempDir root;
    RegistryStore registry{root / "data" / "installed.json", {}};
    LauncherState launcher;
    platform::RecordingOpener opener;
    places::Machine places;
};

}  // namespace

TEST_F(Library, linking_registers_the_folder_as_given)
{
    // The trailing slash is deliberate: it must survive into the entry and into the message about
    // a second link.
    const fs::path given = (root / "lib" / "Moss").native() + "/";
    auto game = link("g-moss", "Moss Gardens", given);
    ASSERT_TRUE(game.ok()) << game.error().message();
    // Compared as text, since fs::path treats repeated slashes as equal and would hide a changed
    // spelling.
    EXPECT_EQ(game->install_path.native(), given.native());
    EXPECT_EQ(game->executable, given / "MossGardens.exe");
    EXPECT_EQ(game->size_bytes, 1000u);
    EXPECT_FALSE(game->save_base_sha256);
    EXPECT_EQ(on_disk().at("g-moss"), *game);

    // Only after the entry is gone may the game be linked again.
    fs::remove_all(root / "lib" / "Moss");
    // The linked folder is gone and the new one is valid, yet the old entry still blocks the link,
    // and the message names the old folder.
    auto again = link("g-moss", "Moss Gardens", root / "lib" / "Kestrel");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "\"Moss Gardens\" is already linked to " + given.native());
    ASSERT_TRUE(unlink("g-moss").ok());
    EXPECT_TRUE(link("g-moss", "Moss Gardens", root / "lib" / "Kestrel").ok());
}

TEST_F(Library, refusals_and_failures_say_what_went_wrong_and_change_nothing)
{
    const fs::path moss = root / "lib" / "Moss";
    register_game("g-moss", "Moss Gardens", moss);
    register_game("g-gone", "Gone Game", root / "lib" / "Gone");
    set_running("g-moss");
    const fs::path file = moss / "MossGardens.exe";
    // The added space makes a name that does not exist. The message must quote it unchanged, which
    // shows that paths are not trimmed.
    const std::string missing = file.native() + " ";
    struct Case {
        std::function<std::optional<std::string>()> call;
        std::string text;
    };
    // The calls run in this order on one fixture; the opener is made to fail only inside the last
    // case, so it cannot affect those before it.
    const Case cases[] = {
        {[&] { return failure(link("g-new", "New", file)); }, "\"" + file.native() + "\" is not a folder on this machine"},
        {[&] { return failure(link("g-new", "New", missing)); }, "\"" + missing + "\" is not a folder on this machine"},
        {[&] { return failure(unlink("g-moss")); }, "Quit the game before unlinking it"},
        {[&] { return failure(uninstall("g-moss")); }, "Quit the game before uninstalling it"},
        {[&] { return failure(open("g-none")); }, "That game is not installed"},
        {[&] { return failure(open("g-gone")); }, "That folder is no longer on this machine"},
        {[&] {
             opener.fail_with("no handler for folders");
             return failure(open("g-moss"));
         },
         "Could not open the folder: no handler for folders"},
    };
    // Taken after the entries are registered, so that the comparison also covers the saved
    // registry, which lies under the same root.
    const Tree before = read_tree(root.path());
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.text);
    EXPECT_EQ(tree_difference(read_tree(root.path()), before), "");
    EXPECT_TRUE(registered("g-moss"));
    EXPECT_TRUE(registered("g-gone"));
}

TEST_F(Library, opening_hands_the_folder_to_the_desktop_from_the_blocking_pool)
{
    register_game("g-moss", "Moss Gardens", root / "lib" / "Moss");
    qm::testing::NotingOpener noting;
    ASSERT_TRUE(wait_for(open_install_folder(registry, noting, "g-moss")).ok());
    EXPECT_EQ(noting.opened(), std::vector<std::string>{(root / "lib" / "Moss").native()});
    // The folder test before it may meet a hung mount; neither may stall an executor thread.
    EXPECT_EQ(noting.on_executor(), std::vector<bool>{false});
}

TEST_F(Library, uninstalling_deletes_only_the_games_own_folder)
{
    const fs::path moss = root / "lib" / "Moss";
    register_game("g-moss", "Moss Gardens", moss);
    register_game("g-kestrel", "Kestrel Run", root / "lib" / "Kestrel");
    spit(root / "outside" / "keep.txt", "outside");
    // One link to a folder and one to a file, both leading out of the game: following either while
    // deleting would destroy keep.txt.
    fs::create_directory_symlink(root / "outside", moss / "data" / "elsewhere");
    fs::create_symlink(root / "outside" / "keep.txt", moss / "keep-link.txt");
    set_running("g-kestrel");  // another game may run meanwhile

    ASSERT_TRUE(uninstall("g-moss").ok());
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(moss)));
    EXPECT_EQ(slurp(root / "outside" / "keep.txt"), "outside") << "links inside are removed as links";
    EXPECT_TRUE(fs::exists(root / "lib" / "Kestrel" / "Kestrel.exe"));
    EXPECT_FALSE(registered("g-moss"));
    EXPECT_EQ(on_disk().count("g-moss"), 0u);
    EXPECT_EQ(on_disk().count("g-kestrel"), 1u);
}

TEST_F(Library, uninstalling_a_folder_deleted_by_hand_or_an_unknown_game_updates_the_registry)
{
    register_game("g-moss", "Moss Gardens", root / "lib" / "Moss");
    fs::remove_all(root / "lib" / "Moss");
    ASSERT_TRUE(uninstall("g-moss").ok());
    EXPECT_TRUE(on_disk().empty());

    // With the file removed first, whatever stands there afterwards was written by the calls
    // below. Neither id was ever registered, and both calls still succeed.
    fs::remove(root / "data" / "installed.json");
    ASSERT_TRUE(uninstall("g-never").ok());
    ASSERT_TRUE(unlink("g-never").ok());
    EXPECT_TRUE(fs::exists(root / "data" / "installed.json")) << "the registry is saved all the same";
}

TEST_F(Library, a_folder_that_holds_more_than_one_game_is_never_deleted_nor_linked)
{
    // The guarded folders have to exist, or linking would answer that they are not folders on this
    // machine and never reach the reason under test.
    fs::create_directories(root / "downloads" / "partial");
    fs::create_directories(root / "data");
    fs::create_directories(root / "prefix" / "drive_c");
    fs::create_directories(root / "home" / ".config" / "autostart");
    fs::create_directory_symlink(root / "lib", root / "lib-alias");
    struct Case {
        fs::path folder;
        std::function<void()> arrange;
        std::string reason;
    };
    // The root of the tree holds the home, data and download folders too; the library folder is
    // the one reported. Deleting the data folder would take the registry itself along.
    const Case cases[] = {
        {root / "lib", {}, "is a library folder"},
        {root / "lib" / "", {}, "is a library folder"},
        {root.path(), {}, "holds a library folder"},
        {root / "downloads", {}, "is a download folder"},
        {root / "home", {}, "is your home folder"},
        {root / "data", {}, "is Quellmoor's own data folder"},
        {root / "prefix", {}, "is the Wine prefix Windows games run in"},
        {root / "home" / ".config", {}, "holds a place your logins and keys depend on"},
        // Reached through a link, the library folder is still the same folder.
        {root / "lib", [&] { places.library_folders = {root / "lib-alias"}; }, "is a library folder"},
    };
    for (const auto& c : cases) {
        // Undoes what an earlier case arranged, before this case arranges its own.
        reset_places();
        if (c.arrange) c.arrange();
        // Linking and uninstalling share this beginning; uninstalling adds that nothing was
        // deleted and what to do instead.
        const std::string expected_link = "\"" + c.folder.native() + "\" " + c.reason + ", not one game's folder";
        EXPECT_EQ(failure(link("g-big", "Big", c.folder)), expected_link);

        register_game("g-big", "Big", c.folder);
        // Has to follow register_game, which itself changes the saved registry.
        const Tree before = read_tree(root.path());
        EXPECT_EQ(failure(uninstall("g-big")), expected_link + ", so nothing was deleted. Unlink the game to remove "
                                                              "it from the library and keep the files.");
        EXPECT_EQ(tree_difference(read_tree(root.path()), before), "") << c.folder;
        EXPECT_TRUE(registered("g-big")) << "the entry stays";
        EXPECT_EQ(on_disk().count("g-big"), 1u);
        // Frees the id for the next case, whose link would otherwise be refused as already linked.
        ASSERT_TRUE(unlink("g-big").ok());
    }
    EXPECT_EQ(guarded_folder_reason("/", places), "is the root of the file system");
    EXPECT_EQ(guarded_folder_reason("//", places), "is the root of the file system");
    EXPECT_EQ(guarded_folder_reason(root / "lib" / "Moss", places), std::nullopt);
}

TEST_F(Library, a_folder_two_games_share_is_kept_until_the_last_one_goes)
{
    const fs::path moss = root / "lib" / "Moss";
    register_game("g-moss", "Moss Gardens", moss);
    // The same folder in another spelling: a plain text comparison would miss that it is shared
    // and delete the files of the game that stays.
    register_game("g-moss-2", "Moss Gardens", moss.native() + "/");

    auto kept = uninstall("g-moss");
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_EQ(*kept, Uninstalled::files_kept);
    EXPECT_TRUE(fs::exists(moss / "MossGardens.exe"));
    EXPECT_EQ(on_disk().count("g-moss"), 0u);
    EXPECT_EQ(on_disk().count("g-moss-2"), 1u);

    // No other entry names the folder now, so this call deletes it.
    EXPECT_EQ(*uninstall("g-moss-2"), Uninstalled::files_gone);
    EXPECT_FALSE(fs::exists(moss));
}

TEST(RemoveTree, removes_links_as_links_and_stops_where_it_may_not_delete)
{
    TempDir tmp;
    spit(tmp / "target" / "kept.txt", "kept");
    fs::create_directory_symlink(tmp / "target", tmp / "link");
    // An error code that tests false means success.
    EXPECT_FALSE(remove_tree(tmp.path().native() + "/link/"));  // a trailing "/" must not reach through
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link")));
    EXPECT_EQ(slurp(tmp / "target" / "kept.txt"), "kept");
    // A path that is already absent counts as removed, not as an error.
    EXPECT_FALSE(remove_tree(tmp / "never-there"));
    EXPECT_EQ(remove_tree("/"), std::make_error_code(std::errc::invalid_argument));

    spit(tmp / "game" / "sealed" / "save.dat", "save");
    // Deleting a file takes write permission on the folder that holds it. Without it, save.dat can
    // be listed but not removed.
    fs::permissions(tmp / "game" / "sealed", fs::perms::owner_read | fs::perms::owner_exec);
    std::error_code ec;
    {
        // Permission bits do not stop root, so the call runs without such rights. The block ends
        // the guard before the permissions are restored.
        WithoutFileRights guard;
        ec = remove_tree(tmp / "game");
    }
    // Gives the folder its rights back so that the temporary tree can be cleaned up.
    fs::permissions(tmp / "game" / "sealed", fs::perms::owner_all);
    EXPECT_EQ(ec, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(slurp(tmp / "game" / "sealed" / "save.dat"), "save");
}
