// The one list of places no game may take, as a game's folder and as a save location.
#include "install/guarded_places.h"

#include "temp_tree.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;

namespace qm {
// GoogleTest finds this printer by argument-dependent lookup, so it stands in namespace qm and not
// in the unnamed one below. A failed comparison then reads as words.
void PrintTo(const PlaceMatch& m, std::ostream* os)
{
    // Indexed by the enumerator's value, so the strings must keep the order of PlaceRelation, and
    // a new relation needs its own entry here or the lookup runs past the end.
    static const char* relations[] = {"is", "holds", "inside", "a file in"};
    *os << relations[static_cast<int>(m.relation)] << " " << place_name(m.kind);
}
}  // namespace qm

namespace {

using Match = std::optional<PlaceMatch>;

// The same path can pass one use and fail the other: a folder inside ~/.ssh is accepted as a
// game's folder but refused as a save location.
constexpr auto game = FolderUse::game_folder;
constexpr auto save = FolderUse::save_location;

// Wraps the pair in an optional, so that a case can write m(...) for an expected refusal and {}
// for a place that is free to take.
Match m(PlaceKind kind, PlaceRelation relation)
{
    return PlaceMatch{kind, relation};
}

}  // namespace

// One set of places yields two lists, one for each use, and every row of the table is put to both.
// The rows cover the place itself, what holds it and what lies inside it, besides links, ".." and
// paths that cannot be resolved.
TEST(GuardedPlaces, every_place_is_refused_as_the_use_asks)
{
    TempDir root;
    const fs::path home = root / "home";
    const fs::path config = root / "xdg-config";  // the desktop's folders set away from home
    const fs::path share = root / "xdg-data";
    // The data folder lies inside the config folder, which is why the config folder as a whole is
    // refused as holding it, while config / "Moss" stays free.
    const fs::path data = config / "io.quellmoor.desktop";
    // The prefix in turn lies inside the data folder, and its own rules win there: user.reg is
    // refused as inside the prefix, not the data folder, and drive_c / "Games" / "Moss" is open
    // although data / "offline" is closed to saves.
    const fs::path prefix = data / "wine";
    const fs::path users = prefix / "drive_c" / "users";
    GuardedPlaces places;
    places.library_folders = {root / "lib"};
    places.download_folders = {root / "downloads"};
    places.home = home;
    places.config_home = config;
    places.data_home = share;
    places.documents = home / "Documents";
    places.data_dir = data;
    places.client_folders = {share / "io.quellmoor.desktop"};
    places.wine_prefix = prefix;
    // Only these folders are made. Others in the table, such as lib / "Moss", do not exist on
    // disk, so their rows are judged by path alone.
    for (const auto& d : {home / ".ssh", home / "Documents", users / "player" / "Saved Games", config / "autostart"})
        fs::create_directories(d);
    // Needs Documents from the loop above. By its spelling this path is just a folder in
    // Documents, which a game may take; only following the link shows that it is ~/.ssh.
    fs::create_directory_symlink(home / ".ssh", home / "Documents" / "keys");
    // These two must exist as regular files, since that is what sets them apart from folders
    // beside them: .mossrc is refused as a file in the home folder, while .somegame, which is not
    // there, passes.
    spit(home / ".mossrc", "x");
    spit(config / "moss.ini", "x");

    using PlaceKind::data_folder, PlaceKind::download_folder, PlaceKind::file_system_root, PlaceKind::library_folder,
        PlaceKind::private_place, PlaceKind::wine_prefix, PlaceKind::known_folder, PlaceKind::no_save_place,
        PlaceKind::client_folder, PlaceKind::unresolved_path;
    using enum PlaceRelation;
    // An empty Match means the place may be taken. PlaceKind::home stays qualified in the rows
    // because the local path home already has that name.
    struct Case {
        fs::path folder;
        Match as_game;
        Match as_save;
    } cases[] = {
        {"/", m(file_system_root, is), m(file_system_root, is)},
        {root / "lib" / "Moss", {}, m(PlaceKind::game_folder, is)},
        {root / "lib" / "Moss" / "saves", {}, {}},
        {root / "lib" / "Other" / "saves", {}, m(library_folder, inside)},  // another game's
        {root / "lib", m(library_folder, is), m(library_folder, is)},
        {root.path(), m(library_folder, holds), m(library_folder, holds)},
        {root / "downloads" / "", m(download_folder, is), m(download_folder, is)},
        {home, m(PlaceKind::home, is), m(PlaceKind::home, is)},
        {home / ".somegame", {}, {}},  // a native game's own hidden folder
        {home / "somegame", {}, m(no_save_place, inside)},
        {home / ".mossrc", {}, m(PlaceKind::home, file_in)},
        {home / ".ssh", m(private_place, is), m(private_place, is)},
        {home / ".ssh" / "game", {}, m(private_place, inside)},
        {home / "Documents" / "keys", m(private_place, is), m(private_place, is)},  // a link to ~/.ssh
        {home / "Documents" / "keys" / "authorized_keys", {}, m(private_place, inside)},
        {home / "Documents" / "x" / ".." / ".." / ".gnupg", m(private_place, is), m(private_place, is)},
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
        {users / "player" / ".." / ".." / "windows", m(wine_prefix, is), m(wine_prefix, is)},
        {"relative/saves", {}, m(unresolved_path, is)},
        {home / "{documents}" / "x", {}, m(unresolved_path, is)},
    };
    // The save list is built for the game in lib / "Moss". Its own saves folder is therefore open,
    // its folder as a whole is refused as game_folder, and the saves folder of lib / "Other"
    // counts as inside the library.
    const auto as_game = guarded_place_list(places, game);
    const auto as_save = guarded_place_list(places, save, SaveOwner{root / "lib" / "Moss"});
    for (const auto& c : cases) {
        // Names the row in a failure, as all rows share the two checks below.
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(guarded_place_match(c.folder, as_game), c.as_game);
        EXPECT_EQ(save_location_refusal(c.folder, as_save), c.as_save);
    }
    // What a restore writes as one file may not stand directly in the home folder, though a
    // folder there may.
    EXPECT_EQ(save_location_refusal(home / ".newrc", as_save), std::nullopt);
    // Nothing exists at .newrc, so the disk cannot tell a file from a folder as it does for
    // .mossrc; the caller has to say which shape it will write.
    EXPECT_EQ(save_location_refusal(home / ".newrc", as_save, SaveShape::file), m(PlaceKind::home, file_in));
    // One level further down, the same shape is accepted.
    EXPECT_EQ(save_location_refusal(home / ".somegame" / "new.cfg", as_save, SaveShape::file), std::nullopt);
    // The reason is a bare predicate, so that a message can put the quoted folder before it.
    EXPECT_EQ(place_reason(PlaceMatch{data_folder, is}), "is Quellmoor's own data folder");
    EXPECT_EQ(place_reason(PlaceMatch{PlaceKind::home, holds}), "holds your home folder");
    EXPECT_EQ(place_reason(PlaceMatch{private_place, inside}), "lies inside a place your logins and keys depend on");
    EXPECT_EQ(place_reason(PlaceMatch{PlaceKind::home, file_in}), "is a file directly in your home folder");
}

// Only the data folder and the prefix are set, so each refusal here comes from one of those two.
TEST(GuardedPlaces, a_prefix_set_elsewhere_is_guarded_and_its_drive_c_stays_open)
{
    TempDir root;
    GuardedPlaces places;
    places.data_dir = root / "data";
    places.wine_prefix = root / "wine";
    EXPECT_EQ(guarded_place_match(root / "wine", guarded_place_list(places, game)),
              m(PlaceKind::wine_prefix, PlaceRelation::is));
    // No SaveOwner is given, so no game's folder is exempt or refused in this list.
    const auto list = guarded_place_list(places, save);
    EXPECT_EQ(save_location_refusal(root / "wine" / "drive_c" / "users" / "player" / "Documents" / "x", list),
              std::nullopt);
    EXPECT_EQ(save_location_refusal(root / "wine" / "drive_c" / "ProgramData" / "Studio", list), std::nullopt);
    // The client's own prefix, which no game then runs in, is the data folder's.
    EXPECT_EQ(save_location_refusal(root / "data" / "wine" / "drive_c" / "users" / "player", list),
              m(PlaceKind::data_folder, PlaceRelation::inside));
}

