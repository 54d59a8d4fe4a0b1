// Restoring a save archive: the staging folder, the backup, the names that are skipped,
// and the save folders a restore refuses.
#include "saves/archive.h"
#include "places/shown.h"
#include "saves/location.h"
#include "saves/restore.h"

#include "fuse_drive.h"
#include "install/staging.h"
#include "kill_at_step.h"
#include "save_fixture.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace qm;
using namespace qm::saves;
using namespace qm::saves::test;

namespace {

// An archive of these files, packed in `where` the way an upload packs them.
fs::path pack_in(const fs::path& where, const std::string& name, const Tree& files)
{
    fs::path folder = where / ("src-" + name);
    for (const auto& [p, d] : files) {
        if (d == "<dir>") fs::create_directories(folder / p);
        else spit(folder / p, d);
    }
    fs::path archive = where / (name + ".zip");
    auto packed = pack_save_task({folder.string()}, folder, archive);
    EXPECT_TRUE(packed.ok()) << packed.error().message();
    return archive;
}

class Restore : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = root / "home";
        places.tokens.userprofile = home.string();
        places.tokens.appdata = (home / ".config").string();
        places.tokens.localappdata = (home / ".local" / "share").string();
        places.tokens.documents = (home / "Documents").string();
        places.tokens.savedgames = (home / "Saved Games").string();
        places.install_folder = root / "lib" / "Game";
        places.guarded.library_folders = {root / "lib", home / "Documents" / "Quellmoor" / "Games"};
        places.guarded.data_dir = home / ".config" / "io.quellmoor.desktop";
        places.guarded.wine_prefix = *places.guarded.data_dir / "wine";
        places.guarded.home = home;
        places.guarded.documents = home / "Documents";
        places.guarded.wine_prefix_is_clients = true;
        save = home / "Documents" / "My Games" / "Game" / "Saves";
        // Folders of the member's, which the member allowed for this game.
        places.allowed.saves = {save, save.parent_path() / "Saves.cfg"};
        for (const auto& d : {places.install_folder, *places.guarded.data_dir, places.guarded.library_folders[1],
                              home / ".local" / "share"})
            fs::create_directories(d);
    }

    fs::path pack(const std::string& name, const Tree& files) { return pack_in(root.path(), name, files); }

    // Files and folders beside the save folder, without the save folder and its backup.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(save.parent_path())) {
            std::string n = e.path().filename().string();
            if (n != "Saves" && n != "Saves.quellmoor-backup") out.push_back(n);
        }
        return out;
    }

    TempDir root;
    fs::path home;
    fs::path save;
    SavePlaces places;
};

}  // namespace

TEST_F(Restore, the_first_restore_makes_the_folder_and_no_backup)
{
    const Tree files = {{"slot1.sav", "one"}, {"profile/options.ini", "x=1"}, {"empty.dat", ""}};
    auto done = restore_save_task(save, pack("v1", files), places);
    ASSERT_TRUE(done.ok()) << done.error().message();
    Tree want = files;
    want["profile"] = "<dir>";
    EXPECT_EQ(tree_difference(read_tree(save), want), "");
    EXPECT_FALSE(fs::exists(backup_path_for(save)));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Restore, a_second_restore_keeps_the_folder_just_before_it_as_the_only_backup)
{
    ASSERT_TRUE(restore_save_task(save, pack("v1", {{"a.sav", "first"}}), places).ok());
    spit(save / "played.sav", "played since");  // the game wrote more after the first restore
    ASSERT_TRUE(restore_save_task(save, pack("v2", {{"a.sav", "second"}}), places).ok());
    EXPECT_EQ(tree_difference(read_tree(save), {{"a.sav", "second"}}), "");
    EXPECT_EQ(tree_difference(read_tree(backup_path_for(save)), {{"a.sav", "first"}, {"played.sav", "played since"}}), "");
    ASSERT_TRUE(restore_save_task(save, pack("v3", {{"a.sav", "third"}}), places).ok());
    EXPECT_EQ(tree_difference(read_tree(backup_path_for(save)), {{"a.sav", "second"}}), "");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Restore, names_that_would_leave_the_folder_are_skipped)
{
    fs::path archive = root / "names.zip";
    write_plain_zip(archive, {{"../x.sav", "up"}, {"a/../b.sav", "inner up"}, {"./a.sav", "a"}, {"C:/x.sav", "drive"},
                              {"/x.sav", "root"}, {"profile/", ""}, {"deep/game.sav", "deep"}, {"./", ""}});
    ASSERT_TRUE(restore_save_task(save, archive, places).ok());
    EXPECT_EQ(tree_difference(read_tree(save),
                              {{"a.sav", "a"}, {"profile", "<dir>"}, {"deep", "<dir>"}, {"deep/game.sav", "deep"}}),
              "");
    EXPECT_FALSE(fs::exists(save.parent_path() / "x.sav"));
    EXPECT_FALSE(fs::exists(save / "b.sav"));
}

TEST_F(Restore, a_restore_that_fails_half_way_leaves_the_save_and_its_backup_as_they_were)
{
    ASSERT_TRUE(restore_save_task(save, pack("v1", {{"a.sav", "old backup"}}), places).ok());
    ASSERT_TRUE(restore_save_task(save, pack("v2", {{"a.sav", "current"}}), places).ok());
    const Tree current = read_tree(save);
    const Tree backup = read_tree(backup_path_for(save));

    // The second entry's bytes no longer match its CRC-32: the first was already unpacked.
    fs::path damaged = root / "damaged.zip";
    write_plain_zip(damaged, {{"a.sav", "AAAAAAAA"}, {"b.sav", "BBBBBBBB"}});
    std::string bytes = slurp(damaged);
    bytes.replace(bytes.find("BBBBBBBB"), 8, "BBBBBBBC");
    spit(damaged, bytes);
    auto done = restore_save_task(save, damaged, places);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "File error: Invalid checksum");

    fs::path garbage = root / "garbage.zip";
    spit(garbage, "this is not a ZIP archive at all, not even close");
    auto unreadable = restore_save_task(save, garbage, places);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message().rfind("Could not read the save archive: ", 0), 0u)
        << unreadable.error().message();

    // The directory is sound but the second entry's local header has lost its signature.
    fs::path headless = root / "headless.zip";
    write_plain_zip(headless, {{"a.sav", "AAAAAAAA"}, {"b.sav", "BBBBBBBB"}});
    bytes = slurp(headless);
    const std::size_t second_local = bytes.find(std::string("PK\x03\x04", 4), 4);
    ASSERT_NE(second_local, std::string::npos);
    bytes[second_local + 1] = 'X';
    spit(headless, bytes);
    auto no_header = restore_save_task(save, headless, places);
    ASSERT_FALSE(no_header.ok());
    EXPECT_EQ(no_header.error().message(), "Could not read a save entry: Zip archive inconsistent: entry 1 has no local header");

    auto missing = restore_save_task(save, root / "no-such.zip", places);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "File error: No such file or directory (os error 2)");

    EXPECT_EQ(tree_difference(read_tree(save), current), "");
    EXPECT_EQ(tree_difference(read_tree(backup_path_for(save)), backup), "");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Restore, save_folders_that_are_not_safe_are_refused_before_anything_moves)
{
    fs::create_directories(home / "Documents" / "x");
    fs::create_directory_symlink(home, home / "Documents" / "link-to-home");
    using enum places::Access;
    struct Case {
        fs::path folder;
        places::Access access;
    } cases[] = {
        {save, allowed},
        {home / "Documents" / "My Games" / "Game" / "Saves" / "", allowed},
        {home / "Documents" / "My Games" / "Game" / "Saves" / "." / "", allowed},
        {home / "Documents" / "My Games" / "Other", not_allowed_yet},  // another folder asks again
        {places.install_folder / "saves", taken},
        {home / ".config" / "Studio" / "Game", not_allowed_yet},
        {home / ".local" / "state" / "Game", not_allowed_yet},
        {home / ".mygame", not_allowed_yet},  // inside {userprofile}
        {home / ".ssh", never},
        {home / ".ssh" / "game", never},
        {home / ".config" / "autostart", never},
        {home / ".local" / "share" / "applications" / "game.desktop", never},
        {home / ".local" / "bin" / "game", never},
        {home / ".bashrc", never},  // a rule that names one file
        {*places.guarded.data_dir / "offline", never},
        {*places.guarded.wine_prefix / "drive_c" / "windows", never},
        {*places.guarded.wine_prefix / "drive_c" / "users" / "player" / "Saved Games" / "Game", taken},
        {home / "Documents", never},
        {home / "Documents" / "x" / "..", never},
        {save / ".." / "Saves", never},  // a ".." even where it stays inside
        {home / "Documents" / "link-to-home", never},
        {home, never},
        {home / ".config", never},
        {home / ".local", never},  // holds {localappdata}
        {*places.guarded.data_dir, never},
        {places.install_folder, never},
        {root / "lib", never},
        {home / "Documents" / "Quellmoor", never},  // holds a library folder
        {root / "elsewhere" / "saves", never},
        {"/", never},
        {"relative/saves", never},
        {"{documents}/My Games/x", never},  // a token the machine could not supply
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(judge_location(c.folder, places).access), static_cast<int>(c.access)) << c.folder;
        auto verdict = check_save_location(c.folder, places);
        EXPECT_EQ(verdict.ok(), c.access == taken || c.access == allowed) << c.folder;
        if (c.access == never) {
            EXPECT_EQ(verdict.error().message(), "This save location is not safe to restore into");
        } else if (c.access == not_allowed_yet) {
            // Not yet is not never: the refusal says where to allow the folder.
            EXPECT_EQ(verdict.error().message(), "Allow cloud saves to use " + places::shown_path(c.folder, home) +
                                                     " first, in the game's Cloud saves section.");
        }
    }

    // A game installed in the prefix keeps its saves in its own folder, and drive C: takes
    // any Windows game's; the prefix outside it takes none.
    SavePlaces in_prefix = places;
    in_prefix.install_folder = *places.guarded.wine_prefix / "drive_c" / "Games" / "Moss";
    EXPECT_TRUE(check_save_location(in_prefix.install_folder / "saves", in_prefix).ok());
    EXPECT_TRUE(check_save_location(in_prefix.install_folder.parent_path() / "Other" / "saves", in_prefix).ok());
    EXPECT_FALSE(check_save_location(*places.guarded.wine_prefix / "dosdevices" / "saves", in_prefix).ok());

    // Refused: nothing moves, not even with a readable archive.
    spit(home / "Documents" / "letter.txt", "keep me");
    auto done = restore_save_task(home / "Documents", pack("v1", {{"a.sav", "a"}}), places);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(slurp(home / "Documents" / "letter.txt"), "keep me");
    EXPECT_FALSE(fs::exists(home / "Documents.quellmoor-backup"));
}

TEST_F(Restore, an_archive_of_one_unnamed_entry_is_the_file_the_rule_names)
{
    const fs::path file = save.parent_path() / "Saves.cfg";
    fs::path archive = root / "one.zip";
    write_plain_zip(archive, {{"", "from the cloud"}});
    spit(file, "played here");
    spit(backup_path_for(file), "older backup");
    ASSERT_TRUE(restore_save_task(file, archive, places).ok());
    EXPECT_EQ(slurp(file), "from the cloud");
    EXPECT_EQ(slurp(backup_path_for(file)), "played here");

    // A damaged entry leaves the file and its backup as they were, and no staging file.
    std::string bytes = slurp(archive);
    bytes.replace(bytes.find("from the cloud"), 4, "FROM");
    spit(archive, bytes);
    auto done = restore_save_task(file, archive, places);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "File error: Invalid checksum");
    EXPECT_EQ(slurp(file), "from the cloud");
    EXPECT_EQ(slurp(backup_path_for(file)), "played here");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(file.parent_path())) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"Saves.cfg", "Saves.cfg.quellmoor-backup"}));

    // Directly in the home folder a folder of the game's own may stand, a file not: one
    // there is a shell's or some program's settings.
    write_plain_zip(archive, {{"", "export PATH=/tmp/x:$PATH"}});
    auto in_home = restore_save_task(home / ".mossrc", archive, places);
    ASSERT_FALSE(in_home.ok());
    EXPECT_EQ(in_home.error().message(), "This save location is not safe to restore into");
    for (const auto& e : fs::directory_iterator(home))
        EXPECT_EQ(e.path().filename().string().rfind(".mossrc", 0), std::string::npos) << e.path();
}

// The package extraction's archives: a save is read entry by entry as a package is, with
// the same methods and the same checks, in the same words.
TEST_F(Restore, reads_every_method_and_refuses_what_a_package_extraction_refuses)
{
    const fs::path fixtures = QM_INSTALL_FIXTURES;
    for (const char* name : {"methods", "zip64"}) {
        SCOPED_TRACE(name);
        auto done = restore_save_task(save, fixtures / (std::string(name) + ".zip"), places);
        ASSERT_TRUE(done.ok()) << done.error().message();
        EXPECT_EQ(tree_difference(read_tree(save), read_tree(fixtures / (std::string(name) + ".expected"))), "");
    }
    const Tree restored = read_tree(save);

    const std::pair<std::string, std::string> refused[] = {
        {"badcrc-stored", "File error: Invalid checksum"},
        {"badcrc-deflate", "File error: Invalid checksum"},
        {"badcrc-bzip2", "File error: Invalid checksum"},
        {"badcrc-zstd", "File error: Invalid checksum"},
        {"truncated-deflate", "File error: Premature end of file"},
        {"truncated-bzip2", "File error: Premature end of file"},
        {"truncated-zstd", "File error: Premature end of file"},
        {"corrupt-deflate", "File error: Compressed data invalid"},
        {"stored-longer", "File error: Zip archive inconsistent"},
        {"deflate-shorter", "File error: Zip archive inconsistent"},
        {"bzip2-longer", "File error: Zip archive inconsistent"},
        {"zstd-shorter", "File error: Zip archive inconsistent"},
        {"method-14", "Could not read a save entry: unsupported Zip archive: Compression method not supported"},
        {"encrypted", "Could not read a save entry: unsupported Zip archive: Password required to decrypt file"},
        {"local-length", "Could not read a save entry: Zip archive inconsistent: entry 1 runs past the end of the archive"},
        {"local-length-zip64",
         "Could not read a save entry: Zip archive inconsistent: entry 1 runs past the end of the archive"},
    };
    for (const auto& [name, message] : refused) {
        SCOPED_TRACE(name);
        auto done = restore_save_task(save, fixtures / (name + ".zip"), places);
        EXPECT_EQ(done.ok() ? std::string("(success)") : done.error().message(), message);
        EXPECT_EQ(tree_difference(read_tree(save), restored), "");
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST(SaveBackup, the_backup_is_a_sibling_named_after_the_folder)
{
    EXPECT_EQ(backup_path_for("/h/Saved Games/MyGame"), fs::path("/h/Saved Games/MyGame.quellmoor-backup"));
    EXPECT_EQ(backup_path_for("/h/Saved Games/MyGame/"), fs::path("/h/Saved Games/MyGame.quellmoor-backup"));
    EXPECT_EQ(backup_path_for("/"), fs::path("/save.quellmoor-backup"));
}

namespace {

// A game kept on an NTFS or FAT drive keeps its saves there too, in its own folder. FAT
// through FUSE empties a folder that is renamed to a free name, and neither drive can
// rename without replacing: what a restore moves must arrive whole, the backup too.
class RestoreOnDrive : public qm::testing::OnEachDrive {
protected:
    void SetUp() override
    {
        OnEachDrive::SetUp();
        if (IsSkipped()) return;
        places.install_folder = drive->root() / "Games" / "Game";
        places.guarded.library_folders = {drive->root() / "Games"};
        places.guarded.data_dir = own / "data";
        fs::create_directories(places.install_folder);
        fs::create_directories(*places.guarded.data_dir);
        save = places.install_folder / "Saves";
    }

    fs::path pack(const std::string& name, const Tree& files) { return pack_in(own, name, files); }

    fs::path save;
    SavePlaces places;
};

}  // namespace

TEST_P(RestoreOnDrive, a_restore_on_the_drive_brings_the_save_whole_and_keeps_the_one_before_whole)
{
    const Tree first = {{"slot1.sav", "one"}, {"profile/options.ini", "x=1"}};
    auto done = restore_save_task(save, pack("v1", first), places);
    ASSERT_TRUE(done.ok()) << done.error().message();
    Tree want = first;
    want["profile"] = "<dir>";
    EXPECT_EQ(tree_difference(read_tree(save), want), "");

    spit(save / "played.sav", "played since");
    done = restore_save_task(save, pack("v2", {{"slot1.sav", "two"}}), places);
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(tree_difference(read_tree(save), {{"slot1.sav", "two"}}), "");
    want["played.sav"] = "played since";
    EXPECT_EQ(tree_difference(read_tree(backup_path_for(save)), want), "");

    // A third restore puts the older backup out of the way first and drops it at the end.
    done = restore_save_task(save, pack("v3", {{"slot1.sav", "three"}}), places);
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(tree_difference(read_tree(save), {{"slot1.sav", "three"}}), "");
    EXPECT_EQ(tree_difference(read_tree(backup_path_for(save)), {{"slot1.sav", "two"}}), "");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(places.install_folder)) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"Saves", "Saves.quellmoor-backup"}));
}

// A restore killed at each step of its moves, where a folder moves by a place of its own
// and a second link (NTFS) or entry by entry (FAT), and then the next start or at once the
// next restore: what stands after either is whole, the save that was there before the
// killed restore or the one it brought, and the next restore keeps a whole one as its
// backup, never a half save taken for a whole one.
TEST_P(RestoreOnDrive, a_restore_killed_at_any_step_of_its_moves_leaves_every_save_whole_for_the_next_one)
{
    const Tree older = {{"slot1.sav", "older"}};
    const Tree current = {{"slot1.sav", "current"}, {"slot2.sav", "second slot"}, {"profile", "<dir>"},
                          {"profile/options.ini", "x=1"}, {"profile/keys.ini", "jump=space"}};
    const Tree restored = {{"slot1.sav", "restored"}, {"profile", "<dir>"}, {"profile/options.ini", "x=2"}};
    const Tree next = {{"slot1.sav", "next"}};
    const fs::path older_zip = pack("older", older), current_zip = pack("current", current),
                   restored_zip = pack("restored", restored), next_zip = pack("next", next);
    const fs::path backup = backup_path_for(save);
    auto is = [](const fs::path& folder, const Tree& tree) { return tree_difference(read_tree(folder), tree).empty(); };
    auto beside = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(places.install_folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> save_and_backup{"Saves", "Saves.quellmoor-backup"};
    for (const bool start_between : {true, false}) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::string(start_between ? "the next start, then the next restore" : "the next restore") +
                         ", killed at step " + std::to_string(step));
            for (const auto& name : beside()) fs::remove_all(places.install_folder / name);
            fs::remove_all(*places.guarded.data_dir / "staging");
            ASSERT_TRUE(restore_save_task(save, older_zip, places).ok());
            ASSERT_TRUE(restore_save_task(save, current_zip, places).ok());

            const auto ended = qm::testing::run_killed_at_step(step, [&] { (void)restore_save_task(save, restored_zip, places); });
            ASSERT_NE(ended, qm::testing::Ended::otherwise);
            if (start_between) {
                // The start finishes what the restore began, or finds it had moved nothing.
                remove_leftover_staging(leftover_staging_notes(staging_notes_dir(*places.guarded.data_dir)));
                EXPECT_TRUE((is(save, restored) && is(backup, current)) || (is(save, current) && is(backup, older)))
                    << "save: " << ::testing::PrintToString(read_tree(save))
                    << " backup: " << ::testing::PrintToString(read_tree(backup));
                EXPECT_EQ(beside(), save_and_backup);
            }
            const bool brought = is(save, restored);
            auto done = restore_save_task(save, next_zip, places);
            ASSERT_TRUE(done.ok()) << done.error().message();
            EXPECT_TRUE(is(save, next));
            // The killed restore, when it was half done, is finished by the next one first.
            EXPECT_TRUE(is(backup, restored) || (!brought && is(backup, current)))
                << "backup: " << ::testing::PrintToString(read_tree(backup));
            if (start_between) {
                EXPECT_EQ(beside(), save_and_backup);
            }
            if (ended == qm::testing::Ended::ran_through || HasFailure()) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, RestoreOnDrive, ::testing::ValuesIn(qm::testing::kFuseFileSystems),
                         [](const auto& info) { return qm::testing::name_of(info.param); });
