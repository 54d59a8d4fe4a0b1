#pragma once
// "May this folder be a game's own, or hold a save?" answered in one place, over one list
// of what this machine holds apart from any one game.
//
// A game's folder is deleted with the game, so it may be none of these places nor hold
// one: the root of the file system, a library or download folder, the home folder, the
// client's own folders and the Wine prefix Windows games run in, and the places a login,
// a key or a start-up depends on (the lists in guarded_places.cpp).
//
// A save location (and a rule file) is named by the server's rules, which are outside
// input: an upload sends what lies there to the server, a restore moves it aside and
// writes the archive in its place. So it is taken only where games keep their saves, and
// outside the game's own places only once the member has allowed that folder for that
// game: a list of refused places is never complete.
//
//   place                                      a save there                   why
//   -----------------------------------------  -----------------------------  ----------------------------------------
//   any place below itself, or a folder        refused                        a restore puts the whole place aside
//     holding one
//   the game's own folder                      a folder or file inside it     the game's own files
//   the drive_c of the client's own prefix     a folder or file inside it     it holds nothing but the client's games
//   the drive_c of a prefix WINEPREFIX names   inside it, once allowed        the member's other programs run there
//     users, Public, ProgramData, Program      inside them, as drive_c        every program's; letter case aside, as
//       Files                                                                 Wine reads the names of drive C:
//     users/<name>/Documents, Desktop…,        inside, once allowed; never    an earlier prefix's links to the home
//       when Wine made them links into home      where home's table says so    folder: the member's files, not the prefix's
//     windows                                  refused, all of it             Wine's own Windows
//   the folders the game's tokens name         inside, as the place around    shared ({appdata}, {documents}…)
//   the prefix outside drive_c                 refused                        Wine's registry and drive links
//   documents, ~/Saved Games                   inside, once allowed           what they are for
//   the desktop's configuration, data and      inside a folder of its own,    each program keeps a folder of its own;
//     state folders (and ~/.config,              once allowed (a file          a file there is some program's settings
//     ~/.local/share, ~/.local/state)            directly: refused)
//   the home folder                            inside a hidden folder of      a native game's ~/.somegame; a file
//                                                its own, once allowed         there is a shell's or a program's
//                                                (a file: refused)
//   logins and keys (~/.ssh, ~/.aws,           refused, all of it             they sign in as the member; a browser
//     ~/.netrc, keyrings, gh, wallets…),                                      keeps passwords and cookies; another
//     browsers, Flatpak's ~/.var, Steam,                                      store or prefix keeps its own logins
//     other Wine prefixes (~/.wine)
//   programs on PATH (~/bin, ~/.local/bin,     refused, all of it             run as the member's commands
//     version managers' shims)
//   start-up (shell files, ~/.xinitrc,         refused, all of it             run when a shell, the session, the
//     autostart, systemd, environment.d,                                      desktop or an editor starts
//     window managers, editors' plugins…)
//   the client's data folder                   refused, but for its prefix    the sign-in, the queue, the registry
//                                                and a game's folder there
//   the client's web view data and cache       refused, all of it             the page's storage and the session
//   ~/.cache, ~/.local, library and download   refused, but for a game's      every program's, and other games'
//     folders                                    own folder, ~/.local/share
//                                                and ~/.local/state
//   anywhere else                              refused                        no game keeps its saves there
//   a path not absolute once expanded, or      refused                        it names no one place
//     holding a {token} left as it was
//
// Where two places hold the folder, the one nearest to it decides, but nothing inside a
// place refused "all of it" is ever taken. Every comparison is made on the paths as
// written (made absolute, "." and ".." resolved lexically) and with the links that exist
// followed, and each of those ways must be taken, so that neither a link nor a "../"
// reaches a place the other way would refuse. A save any way of which lies in a place
// taken "once allowed" is taken only once allowed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

namespace fs = std::filesystem;

// What the machine holds apart from any one game, as the application state knows it.
struct GuardedPlaces {
    std::vector<fs::path> library_folders;   // every storage location, installDir included
    std::vector<fs::path> download_folders;  // the folders downloads are written into
    std::optional<fs::path> home;
    std::optional<fs::path> config_home;     // the desktop's configuration folder, when not ~/.config
    std::optional<fs::path> data_home;       // the desktop's data folder, when not ~/.local/share
    std::optional<fs::path> cache_home;      // the desktop's cache folder, when not ~/.cache
    std::optional<fs::path> state_home;      // the desktop's state folder, when not ~/.local/state
    std::optional<fs::path> documents;       // the desktop's documents folder
    std::optional<fs::path> data_dir;        // the client's own data folder
    std::vector<fs::path> client_folders{};  // the client's other folders: its web view's data and cache
    std::optional<fs::path> wine_prefix;     // where Windows games run
    bool wine_prefix_is_clients = false;     // that prefix is the client's own, not one WINEPREFIX names
};

enum class PlaceKind {
    file_system_root,
    library_folder,
    download_folder,
    home,
    data_folder,
    client_folder,   // the client's web view data or cache
    wine_prefix,
    private_place,   // a login, a key, a browser, a program on PATH or a start-up depends on it
    shared_folder,   // every program's (~/.cache, ~/.local)
    installed_game,  // another registered game's folder
    known_folder,    // a folder games keep their files in (documents, drive C:, a token's folder…)
    game_folder,     // the game's own folder
    no_save_place,   // none of the places games keep saves in
    unresolved_path, // a path not absolute, or holding a token left as it was
};

// What a folder is to a guarded place; `file_in`: a file directly in it.
enum class PlaceRelation { is, holds, inside, file_in };

struct PlaceMatch {
    PlaceKind kind;
    PlaceRelation relation;
    bool operator==(const PlaceMatch&) const = default;
};

// Who asks: a game's folder (chosen by the member) or a save location or rule file
// (named by the server's rules).
enum class FolderUse { game_folder, save_location };

// What a save may be strictly inside a place; the place itself, or a folder holding it,
// it never is.
enum class SaveWithin {
    undecided,          // as the place around it says
    refused,            // nothing, unless a place nearer to it takes saves
    never,              // nothing, whatever lies inside
    anything,           // a folder or a file
    own_folder,         // a folder of its own, or anything inside one
    own_hidden_folder,  // the same, the folder's name beginning with "."
};

struct GuardedPlace {
    fs::path path;
    PlaceKind kind;
    SaveWithin within = SaveWithin::undecided;  // what a save location may be inside it
    bool case_blind = false;  // names compared letter case aside, as Wine reads those of drive C:
    bool asks = false;        // a save inside is taken only once the member has allowed it
    // A user folder of the prefix that Wine made a link into the home folder: it is matched
    // as written only, since where it leads is the home folder, which the list judges itself.
    bool through_link = false;
};

// The game a save location is named for.
struct SaveOwner {
    fs::path game_folder;
    std::vector<fs::path> known_folders{};  // the folders its path templates' tokens name
};

// The one list, in the order refusals name them: the root, library folders, download
// folders, the home folder, the client's folders, the Wine prefix, the login, key and
// start-up places, then (for a save) the places saves are kept in and the owner's
// folders. Places the machine does not know are left out.
std::vector<GuardedPlace> guarded_place_list(const GuardedPlaces& places, FolderUse use, const SaveOwner& owner = {});

// The first place of `list` that `folder` is or holds; none when it is or holds none.
// Touches the file system only to resolve links.
std::optional<PlaceMatch> guarded_place_match(const fs::path& folder, const std::vector<GuardedPlace>& list);

// What the caller takes a save location for: whatever is there (an upload, a restore of
// a folder, a rule file), or a file it will write (the restore of a rule's one file).
enum class SaveShape { as_found, file };

// What the table above says of a save location or rule file: why it is refused, or else
// whether it is taken only once the member has allowed it.
struct SaveVerdict {
    std::optional<PlaceMatch> refusal;
    bool asks = false;
};

// The verdict on `location` for a `list` for FolderUse::save_location. Touches the file
// system only to resolve links and to see whether a folder stands there.
SaveVerdict save_location_verdict(const fs::path& location, const std::vector<GuardedPlace>& list,
                                  SaveShape shape = SaveShape::as_found);

// Why `location` may not be a save location or rule file, allowed or not; none when it
// may be one (perhaps once allowed).
std::optional<PlaceMatch> save_location_refusal(const fs::path& location, const std::vector<GuardedPlace>& list,
                                                SaveShape shape = SaveShape::as_found);

// How refusals name a place: "a library folder", "your home folder", …
std::string place_name(PlaceKind kind);

// The match as the end of a sentence about the folder: "is a library folder", "holds
// your home folder", "lies inside a place your logins and keys depend on".
std::string place_reason(const PlaceMatch& match);

// Absolute, "." and ".." taken lexically, without a trailing separator.
fs::path lexical_path(const fs::path& p);

}  // namespace qm
