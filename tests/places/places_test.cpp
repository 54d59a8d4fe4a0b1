// The one table of places, as a game's folder and as a save location, the one "is inside"
// rule, where a path leads, and what the member's approvals cover.
#include "common/files.h"
#include "places/approvals.h"
#include "places/places.h"
#include "places/shown.h"

#include "temp_tree.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::places;
using namespace qm::test;

namespace qm::places {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of Match. Anywhere else a failing row would print raw bytes instead of words.
void PrintTo(const Match& m, std::ostream* os)
{
    // The relation's numeric value is the index, with no bounds check. The strings therefore
    // follow the order in which Relation declares its values, and a new relation needs its string
    // here too.
    static const char* relations[] = {"is", "holds", "inside", "a file in"};
    *os << relations[static_cast<int>(m.relation)] << " " << place_name(m.kind);
}
}  // namespace qm::places

namespace {

using Found = std::optional<Match>;

// Returns Found rather than Match, so that a row of the table can say either m(...) or {} for "not
// refused" and both compare with what the rules answer.
Found m(Kind kind, Relation relation)
{
    return Match{kind, relation};
}

// Why a save may never be there; none where it is taken or asks.
Found refusal(const fs::path& folder, const Machine& machine, const SaveOwner& owner, Shape shape = Shape::as_found)
{
    // The shape matters for a path that does not exist yet: as_found goes by what is on disk,
    // while Shape::file says that a file will be written there.
    const SaveVerdict verdict = judge_save_location(folder, machine, owner, shape);
    // Taken and asks both come back as nullopt, so the tests that use this helper cannot tell
    // those two tiers apart.
    if (verdict.tier != Tier::never) return std::nullopt;
    // A verdict of never that gives no reason becomes a pair no row expects. It then fails the
    // comparison instead of passing for a place that is not refused.
    return verdict.why ? verdict.why : m(Kind::unresolved_path, Relation::inside);
}

}  // namespace

// Each row puts one folder to both uses. As a game's folder it is refused only where it is or
// holds a guarded place; as a save location it is refused inside one as well. That is why no row
// expects "inside" or "a file in" in the first column.
TEST(Places, every_place_is_refused_as_the_use_asks)
{
    TempDir root;
    const fs::path home = root / "home";
    const fs::path config = root / "xdg-config";  // the desktop's folders set away from home
    const fs::path share = root / "xdg-data";
    // The data folder lies inside the config folder, so the config folder itself is refused as
    // holding it, while config / "Moss" beside it stays open.
    const fs::path data = config / "io.quellmoor.desktop";
    // The prefix lies inside the data folder, so both places cover it. The rows expect the nearer
    // one to answer: the prefix is refused as wine_prefix, not as something inside data_folder,
    // and the open parts of its drive C: stay open.
    const fs::path prefix = data / "wine";
    const fs::path users = prefix / "drive_c" / "users";
    Machine places;
    places.library_folders = {root / "lib"};
    places.download_folders = {root / "downloads"};
    places.home = home;
    places.config_home = config;
    places.data_home = share;
    places.documents = home / "Documents";
    places.data_dir = data;
    // A second folder of the client's, under the data home. It shows that such a folder is refused
    // by its own kind while its neighbours, such as share / "Studio" / "Game", are not.
    places.client_folders = {share / "io.quellmoor.desktop"};
    places.wine_prefix = prefix;
    // Only these folders and their parents are made. Most rows name paths that do not exist, so
    // the rules have to judge them by name alone.
    for (const auto& d : {home / ".ssh", home / "Documents", users / "player" / "Saved Games", config / "autostart"})
        fs::create_directories(d);
    // Gives ~/.ssh a second, harmless looking name inside Documents. Judged by spelling alone,
    // "keys" would pass as an ordinary folder in there.
    fs::create_directory_symlink(home / ".ssh", home / "Documents" / "keys");
    // These two have to be real files. The rows for .mossrc and moss.ini expect file_in because
    // something that is no folder stands there, whereas .somegame, which does not exist, passes in
    // the same home folder.
    spit(home / ".mossrc", "x");
    spit(config / "moss.ini", "x");

    using Kind::data_folder, Kind::download_folder, Kind::file_system_root, Kind::library_folder, Kind::private_place,
        Kind::wine_prefix, Kind::known_folder, Kind::no_save_place, Kind::client_folder, Kind::unresolved_path;
    using enum Relation;
    // An empty Found means that the folder is not refused for that use.
    struct Case {
        fs::path folder;
        Found as_game;
        Found as_save;
    } cases[] = {
        {"/", m(file_system_root, is), m(file_system_root, is)},
        {root / "lib" / "Moss", {}, m(Kind::game_folder, is)},
        {root / "lib" / "Moss" / "saves", {}, {}},
        {root / "lib" / "Other" / "saves", {}, m(library_folder, inside)},  // another game's
        {root / "lib", m(library_folder, is), m(library_folder, is)},
        {root.path(), m(library_folder, holds), m(library_folder, holds)},
        {root / "downloads" / "", m(download_folder, is), m(download_folder, is)},
        {home, m(Kind::home, is), m(Kind::home, is)},
        {home / ".somegame", {}, {}},  // a native game's own hidden folder
        {home / "somegame", {}, m(no_save_place, inside)},
        {home / ".mossrc", {}, m(Kind::home, file_in)},
        {home / ".ssh", m(private_place, is), m(private_place, is)},
        {home / ".ssh" / "game", {}, m(private_place, inside)},
        {home / "Documents" / "keys", m(private_place, is), m(private_place, is)},  // a link to ~/.ssh
        {home / "Documents" / "keys" / "authorized_keys", {}, m(private_place, inside)},
        // A save location that says ".." names one folder to the kernel and another to a
        // lexical reading: none.
        {home / "Documents" / "x" / ".." / ".." / ".gnupg", m(private_place, is), m(unresolved_path, is)},
        {home / "Documents" / "My Games" / "Moss", {}, {}},
        {home / "Documents", {}, m(known_folder, is)},
        {home / ".pki" / "nssdb", {}, m(private_place, inside)},
        {home / ".local", m(private_place, holds), m(private_place, holds)},  // holds ~/.local/bin
        {home / ".local" / "state" / "moss", {}, {}},  // ~/.local/state joins ~/.local/share
        {home / ".local" / "bin" / "game", {}, m(private_place, inside)},
        {home / ".bashrc", m(private_place, is), m(private_place, is)},
        {home / ".profile", m(private_place, is), m(private_place, is)},
        {home / ".zshrc", m(private_place, is), m(private_place, is)},
        {home / ".config" / "autostart", m(private_place, is), m(private_place, is)},
        {home / ".config" / "Studio" / "Game", {}, {}},
        {home / ".local" / "share" / "applications" / "x.desktop", {}, m(private_place, inside)},
        {config / "autostart" / "game.desktop", {}, m(private_place, inside)},
        {config / "systemd" / "user", {}, m(private_place, inside)},
        {config / "environment.d", m(private_place, is), m(private_place, is)},
        {config / "moss.ini", {}, m(known_folder, file_in)},
        {config / "Moss", {}, {}},
        {share / "keyrings", m(private_place, is), m(private_place, is)},
        {share / "Studio" / "Game", {}, {}},
        {share / "io.quellmoor.desktop" / "webview", {}, m(client_folder, inside)},
        {config, m(data_folder, holds), m(data_folder, holds)},
        {data, m(data_folder, is), m(data_folder, is)},
        {data / "offline", {}, m(data_folder, inside)},
        {prefix, m(wine_prefix, is), m(wine_prefix, is)},
        {prefix / "user.reg", {}, m(wine_prefix, inside)},
        {prefix / "drive_c", m(wine_prefix, holds), m(wine_prefix, holds)},  // holds Wine's Windows
        {prefix / "drive_c" / "windows" / "system32", {}, m(wine_prefix, inside)},
        {prefix / "drive_c" / "WINDOWS" / "system32", {}, m(wine_prefix, inside)},
        {prefix / "drive_c" / "Games" / "Moss", {}, {}},
        {prefix / "drive_c" / "ProgramData" / "Studio", {}, {}},
        {prefix / "drive_c" / "programdata", {}, m(known_folder, is)},
        {users, {}, m(known_folder, is)},
        {users / "player" / "Saved Games" / "Moss", {}, {}},  // where a Windows game keeps its saves
        {users / "player" / ".." / ".." / "windows", m(wine_prefix, is), m(unresolved_path, is)},
        {"relative/saves", {}, m(unresolved_path, is)},
        {home / "{documents}" / "x", {}, m(unresolved_path, is)},
    };
    const auto as_game = game_folder_places(places);
    // The owner's own folder splits the library: lib/Moss is refused as the game folder itself,
    // lib/Moss/saves is accepted, and lib/Other/saves is refused because it lies inside the
    // library but outside the owner's game.
    const SaveOwner owner{root / "lib" / "Moss"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(is_or_holds(c.folder, as_game), c.as_game);
        EXPECT_EQ(refusal(c.folder, places, owner), c.as_save);
    }
    // What a restore writes as one file may not stand directly in the home folder, though a
    // folder there may.
    EXPECT_EQ(refusal(home / ".newrc", places, owner), std::nullopt);
    // Nothing stands at .newrc, so only the shape passed in tells the rule that a file is about to
    // appear there. The same path without it was accepted just above.
    EXPECT_EQ(refusal(home / ".newrc", places, owner, Shape::file), m(Kind::home, file_in));
    // One level further down the file no longer stands directly in the home folder, so the same
    // shape is accepted.
    EXPECT_EQ(refusal(home / ".somegame" / "new.cfg", places, owner, Shape::file), std::nullopt);
    EXPECT_EQ(place_reason(Match{data_folder, is}), "is Quellmoor's own data folder");
    EXPECT_EQ(place_reason(Match{Kind::home, holds}), "holds your home folder");
    EXPECT_EQ(place_reason(Match{private_place, inside}), "lies inside a place your logins and keys depend on");
    EXPECT_EQ(place_reason(Match{Kind::home, file_in}), "is a file directly in your home folder");
}

// Here the prefix lies outside the data folder and the home folder is left unset, so what is
// guarded and what stays open follows from the prefix setting alone.
TEST(Places, a_prefix_set_elsewhere_is_guarded_and_its_drive_c_stays_open)
{
    TempDir root;
    Machine places;
    places.data_dir = root / "data";
    places.wine_prefix = root / "wine";
    EXPECT_EQ(is_or_holds(root / "wine", game_folder_places(places)), m(Kind::wine_prefix, Relation::is));
    // The owner is empty, so this is accepted without any game folder to vouch for it.
    EXPECT_EQ(refusal(root / "wine" / "drive_c" / "users" / "player" / "Documents" / "x", places, {}), std::nullopt);
    EXPECT_EQ(refusal(root / "wine" / "drive_c" / "ProgramData" / "Studio", places, {}), std::nullopt);
    // The client's own prefix, which no game then runs in, is the data folder's.
    EXPECT_EQ(refusal(root / "data" / "wine" / "drive_c" / "users" / "player", places, {}),
              m(Kind::data_folder, Relation::inside));
}

// The rule works on the text of the paths: no folder is made here, and none of the named ones has
// to exist. Names are compared whole, which is why /ab is not within /a.
TEST(Places, one_rule_says_what_lies_within_a_folder)
{
    using enum LetterCase;
    struct Case {
        fs::path inner, outer;
        // With blind, USERS and users count as the same name; with exact they are two. The last
        // two rows differ in nothing else.
        LetterCase letter_case;
        bool within;
    } cases[] = {
        {"/a/b", "/a", exact, true},
        {"/a", "/a", exact, true},
        {"/a/b/", "/a/", exact, true},
        {"/a/./b", "/a//", exact, true},
        {"/a", "/a/b", exact, false},
        {"/ab", "/a", exact, false},
        {"/a/../b", "/a", exact, false},  // taken lexically: /b
        {"/a\\b", "/a", exact, false},    // "\" is a letter of a name here
        {"/a/b", "", exact, false},       // an empty path names no folder
        {"", "/a", exact, false},
        {"a/b", "/a", exact, false},
        {"/Drive/USERS/x", "/Drive/users", blind, true},
        {"/Drive/USERS/x", "/Drive/users", exact, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_within(c.inner, c.outer, c.letter_case), c.within) << c.inner << " in " << c.outer;
}

TEST(Places, a_path_is_judged_where_it_leads)
{
    TempDir root;
    // The target sits one level deeper than the link to it. The parent of the link is root and the
    // parent of the target is deep, so the two readings of ".." give different answers.
    const fs::path deep = root / "deep", real = deep / "real";
    fs::create_directories(real / "in");
    fs::create_directory_symlink(real, root / "to-real");
    fs::create_symlink("../x", real / "up");  // relative: from where the link itself lies
    // Neither "nowhere" nor "yet" exists. The link must still be followed, and the rest of the
    // path joined to its target, because a later write would land there.
    fs::create_symlink(root / "nowhere" / "yet", root / "dangling");
    // A link to itself has no target to arrive at. The path must come back as it was given,
    // without an endless walk or an exception.
    fs::create_symlink(root / "loop", root / "loop");
    const struct {
        fs::path given, leads;
    } cases[] = {
        {root / "to-real" / "in" / "x", real / "in" / "x"},
        {root / "to-real" / "up", deep / "x"},
        {root / "to-real" / ".." / "y", deep / "y"},  // ".." after a link: its target's parent
        {root / "dangling" / "deeper", root / "nowhere" / "yet" / "deeper"},
        {root / "not" / "there", root / "not" / "there"},
        {root / "loop", root / "loop"},  // no open gets through it either
    };
    for (const auto& c : cases) EXPECT_EQ(physical_path(c.given), c.leads) << c.given;
    // By spelling this path lies beside real, not in it; only following the link puts it inside.
    EXPECT_TRUE(physically_within(root / "to-real" / "in", real));
    // The reverse case: to-real leads to real, but "up" inside it points to "../x", which is
    // deep/x and so outside.
    EXPECT_FALSE(physically_within(root / "to-real" / "up", real));
}

// The earlier format knows only "games", whose folders are read as approvals to save. Approvals to
// read go under a key of their own, so an old list never changes its meaning.
TEST(Places, approvals_keep_the_file_an_earlier_version_wrote)
{
    TempDir root;
    const fs::path file = root / kApprovalsFile;
    ASSERT_TRUE(write_file_atomic(file, R"({"version": 1, "games": {"g-moss": ["/home/ann/Saved Games/Moss"]}})").ok());
    auto approvals = Approvals::load(root.path());
    EXPECT_EQ(approvals->of("g-moss").saves, std::vector<fs::path>{"/home/ann/Saved Games/Moss"});
    EXPECT_TRUE(approvals->of("g-moss").reads.empty());
    // No separate call to save follows. The file is read back right after this, so set() itself
    // has to have written it.
    ASSERT_TRUE(approvals->set("g-moss", "/home/ann/.config/Moss", Grant::read, true).ok());
    // The whole text is compared, so the indentation, the order of the keys, the unchanged version
    // number and the final line break all count as part of the format.
    EXPECT_EQ(read_file(file).value(), R"({
  "version": 1,
  "games": {
    "g-moss": [
      "/home/ann/Saved Games/Moss"
    ]
  },
  "readOnly": {
    "g-moss": [
      "/home/ann/.config/Moss"
    ]
  }
}
)");
    // Loaded afresh from disk, so this covers reading the new key and not just what the first
    // object still holds in memory.
    EXPECT_EQ(Approvals::load(root.path())->of("g-moss").reads, std::vector<fs::path>{"/home/ann/.config/Moss"});

    // Reading takes what lies inside a folder allowed either way; replacing, that folder only.
    const SaveVerdict stats{"/home/ann/.config/Moss/stats.ini", Tier::asks};
    // The first list of Allowed holds the folders approved for saves, the second those approved
    // for reading.
    EXPECT_EQ(access_to(stats, {{}, {"/home/ann/.config/Moss"}}, Grant::read), Access::allowed);
    EXPECT_EQ(access_to(stats, {{"/home/ann/.config/Moss"}, {}}, Grant::read), Access::allowed);
    EXPECT_EQ(access_to(stats, {{}, {"/home/ann/.config/Moss"}}, Grant::read_and_replace), Access::not_allowed_yet);
    // The tier is decided before the approvals: both lists cover this file, and it still stays out
    // of reach.
    EXPECT_EQ(access_to({"/home/ann/.ssh/id", Tier::never}, {{"/home/ann/.ssh"}, {"/home/ann"}}, Grant::read), Access::never);
}

TEST(Places, a_shown_folder_turns_nothing_around_it)
{
    EXPECT_EQ(shown_path("/home/ann/Saved Games/Moss", fs::path("/home/ann")), "~/Saved Games/Moss");
    EXPECT_EQ(shown_path("/home/ann", fs::path("/home/ann")), "~");
    // The home folder is shortened only as a whole name; a bare prefix comparison would turn this
    // into "~ex".
    EXPECT_EQ(shown_path("/home/annex", fs::path("/home/ann")), "/home/annex");
    // U+202E makes the text after it display from right to left, so the name would appear to end
    // in "exe.png". Such marks, control characters and line separators are spelled out as escapes
    // instead.
    EXPECT_EQ(shown_text("Moss\u202Egnp.exe\nx\ty\u200F\u2028"), "Moss\\u202Egnp.exe\\u000Ax\\u0009y\\u200F\\u2028");
    // The byte FF never occurs in valid UTF-8, so it becomes U+FFFD, whose encoding is EF BF BD.
    // The accented letter before it is left as it is.
    EXPECT_EQ(shown_text("Données \xFF"), "Données \xEF\xBF\xBD");
}

// Status, allow and withdraw ask one match: an approval names one folder exactly, and
// letter case counts for nothing only where a prefix's drive C: holds no folder of the
// approval's spelling, to find the one Wine opens for it.
TEST(Places, an_approval_names_the_one_folder_status_allow_and_withdraw_see)
{
    TempDir root;
    // Resolved first, so that the folders built on it are spelled where they really lie, even if
    // the temporary directory is reached through a link.
    const fs::path drive_c = physical_path(root / "prefix" / "drive_c");
    const fs::path moss = drive_c / "users" / "root" / "Saved Games" / "Moss";
    // Both folders are made and differ only in letter case, which needs a file system that keeps
    // such names apart.
    const fs::path twin = drive_c / "users" / "root" / "saved games" / "moss";
    const fs::path lanterns = drive_c / "users" / "root" / "Saved Games" / "Lanterns";  // not made yet
    fs::create_directories(moss);
    fs::create_directories(twin);
    // No folder has this spelling, and with letter case ignored it fits Moss as well as its twin.
    // It must find Moss.
    const fs::path earlier = drive_c / "USERS" / "ROOT" / "saved GAMES" / "Moss";
    const struct {
        const char* what;
        fs::path approved, folder;
        // Without a drive, letter case counts throughout. With one, it is ignored only below
        // drive_c: the row with PREFIX differs above it and names nothing.
        std::optional<fs::path> drive;
        bool names;
    } cases[] = {
        {"the folder itself", moss, moss, drive_c, true},
        {"its twin in other letters", moss, twin, drive_c, false},
        {"the twin's own approval", twin, moss, drive_c, false},
        {"other letters an earlier version stored: the folder Wine opens", earlier, moss, drive_c, true},
        {"other letters outside a prefix", earlier, moss, std::nullopt, false},
        {"a folder not made yet, in Wine's spelling", lanterns, lanterns, drive_c, true},
        {"another prefix", root / "PREFIX" / "drive_c" / "users" / "root" / "Saved Games" / "Moss", moss, drive_c, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names_folder(c.approved, c.folder, c.drive), c.names);
        const Access allowed = c.names ? Access::allowed : Access::not_allowed_yet;
        EXPECT_EQ(access_to({c.folder, Tier::asks}, {{c.approved}, {}}, Grant::read_and_replace, c.drive), allowed);
        // Reading reaches files inside the folder, so the match has to hold for a parent of the
        // path too. A file in the twin must not get in through the approval for Moss.
        EXPECT_EQ(access_to({c.folder / "slot.sav", Tier::asks}, {{}, {c.approved}}, Grant::read, c.drive), allowed);
        for (Grant grant : {Grant::read_and_replace, Grant::read}) {
            // A new directory for each grant, so that approvals stored in one round cannot satisfy
            // the checks of the next.
            TempDir data;
            Approvals approvals(data / kApprovalsFile);
            ASSERT_TRUE(approvals.set("g", c.approved, grant, true).ok());
            // What the status shows as allowed, withdrawing takes back; anything else stays.
            ASSERT_TRUE(approvals.set("g", c.folder, grant, false, c.drive).ok());
            const Allowed left = approvals.of("g");
            // Withdrawing under a name that does not match must leave the other folder's approval
            // in place, hence empty exactly when the two names match.
            EXPECT_EQ((grant == Grant::read ? left.reads : left.saves).empty(), c.names);
            // Allowing it again keeps one approval, in the folder's own spelling.
            ASSERT_TRUE(approvals.set("g", c.approved, grant, true).ok());
            ASSERT_TRUE(approvals.set("g", c.folder, grant, true, c.drive).ok());
            const Allowed again = approvals.of("g");
            const auto& list = grant == Grant::read ? again.reads : again.saves;
            // Where the names match, the old spelling is replaced: USERS/ROOT/saved GAMES/Moss
            // goes and the spelling of moss stays. Otherwise both remain in the order they were
            // approved, and approving the first one a second time adds no duplicate.
            const std::vector<fs::path> expected =
                c.names ? std::vector<fs::path>{c.folder} : std::vector<fs::path>{c.approved, c.folder};
            EXPECT_EQ(list, expected);
        }
    }
}
