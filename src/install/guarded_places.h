#pragma once
// "May this folder be a game's own, or be written by a save?" answered in one place, over
// one list of what this machine holds apart from any one game.
//
// A game's folder is deleted with the game, so it may be none of these places nor hold
// one: the root of the file system, a library or download folder, the home folder, the
// client's own data folder and the Wine prefix Windows games run in, and the places a
// login or a key depends on (~/.ssh, ~/.config/autostart, ~/.bashrc, …). A save location
// (and a rule file) is named by the server's rules, which are outside input: besides all
// that, it may not lie inside one of the login and key places, nor inside the client's
// data folder except within its Wine prefix's user folders, where Windows games keep
// their saves (and within a game's own folder, which check_save_location opens). A
// native game's own hidden folder (~/.somegame) is not guarded.
//
// Every comparison is made twice, on the paths as written (made absolute, "." and ".."
// resolved lexically) and with the links that exist followed, so that neither a link nor
// a "../" reaches a guarded place.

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
    std::optional<fs::path> data_dir;        // the client's own data folder
    std::optional<fs::path> wine_prefix;     // where Windows games run
};

enum class PlaceKind {
    file_system_root,
    library_folder,
    download_folder,
    home,
    data_folder,
    wine_prefix,
    private_place,   // a login or a key depends on it
    installed_game,  // another registered game's folder
    known_folder,    // a folder a save token names
    game_folder,     // the game's own folder
};

// What a folder is to a guarded place.
enum class PlaceRelation { is, holds, inside };

struct PlaceMatch {
    PlaceKind kind;
    PlaceRelation relation;
    bool operator==(const PlaceMatch&) const = default;
};

// Who asks: a game's folder (chosen by the member) or a save location or rule file
// (named by the server's rules).
enum class FolderUse { game_folder, save_location };

struct GuardedPlace {
    fs::path path;
    PlaceKind kind;
    bool whole = false;           // nothing inside it may be taken either…
    std::vector<fs::path> open{};  // …except what lies strictly inside one of these
};

// The one list, in the order refusals name them: the root, library folders, download
// folders, the home folder, the data folder, the Wine prefix, then the login and key
// places. Places the machine does not know are left out.
std::vector<GuardedPlace> guarded_place_list(const GuardedPlaces& places, FolderUse use);

// The first place of `list` that `folder` is or holds, else the first (guarded whole)
// that it lies inside; none when it touches none. Touches the file system only to resolve links.
std::optional<PlaceMatch> guarded_place_match(const fs::path& folder, const std::vector<GuardedPlace>& list);

// How refusals name a place: "a library folder", "your home folder", …
std::string place_name(PlaceKind kind);

// The match as the end of a sentence about the folder: "is a library folder", "holds
// your home folder", "lies inside a place your logins and keys depend on".
std::string place_reason(const PlaceMatch& match);

// Absolute, "." and ".." taken lexically, without a trailing separator.
fs::path lexical_path(const fs::path& p);

// `inner` lies strictly inside `outer` with links resolved, `outer` being a folder other
// than the root of the file system.
bool lies_strictly_inside(const fs::path& inner, const fs::path& outer);

}  // namespace qm
