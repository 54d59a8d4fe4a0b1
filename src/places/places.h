#pragma once
// Where a game's folder, a save and a rule file may be: one table of what this machine
// holds apart from any one game.
//
// A game's folder is deleted with the game, so it may neither be nor hold a place of the
// table: the root, a library or download folder, the home folder, the client's folders,
// the Wine prefix games run in, a place a login, a key or a start-up depends on.
//
// A save location or rule file is named by the server's rules, which are outside input:
// an upload sends what lies there, a restore moves it aside and writes the server's files
// in its place. It is judged where it really lies, every link on its way followed, and
// falls in one of three tiers:
//   taken  the game's own places, used without asking;
//   asks   a folder of the member's where games keep their saves, used once the member
//          has allowed that folder for that game (approvals.h);
//   never  anything else: no approval makes it one.
// A save is never a place of the table itself, nor a folder holding one (a restore would
// put the whole place aside). Strictly inside a place, the nearest place decides:
//
//   the game's own folder, drive C: of the client's    taken      only the client's games run there
//     own prefix
//   drive C: of a prefix WINEPREFIX names              asks       the member's other programs run there too
//   documents, ~/Saved Games, ~/My Games               asks       where games keep saves; ~/My Games is where
//                                                                 a prefix's Documents linked to home leads
//   the desktop's configuration, data and state        asks       each program has a folder of its own
//     folders                                                     there; a file directly in them is some
//                                                                 program's settings: never
//   the home folder                                    asks       a native game's hidden ~/.game; anything
//                                                                 else there is the member's: never
//   the root, library, download and data folders,      never      another game's, the client's, Wine's own
//     the Wine prefix, ~/.cache, ~/.local                         or every program's, unless a nearer
//                                                                 place of the rows above takes it
//   logins and keys, start-up, the client's web        never      whatever lies nearer (the lists in
//     view, Wine's Windows; for a save, PATH's folders            places.cpp)
//   drive C:'s shared folders, the folders the         (none)     only never a save whole: inside, the place
//     game's tokens name                                          around them decides
//
// Every judgement starts from the one physical folder (places/paths.h), and so does every
// read and write that follows. The never places are judged on the spelling too, so that a
// link never makes one askable.

#include "places/paths.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::places {

// What the machine holds apart from any one game, as the application state knows it.
struct Machine {
    std::vector<fs::path> library_folders;   // every storage location, installDir included
    std::vector<fs::path> download_folders;  // the folders downloads are written into
    std::optional<fs::path> home;
    std::optional<fs::path> config_home;  // the desktop's configuration, data, cache and state folders
    std::optional<fs::path> data_home;    // (~/.config, ~/.local/share, ~/.cache and ~/.local/state
    std::optional<fs::path> cache_home;   // count as well)
    std::optional<fs::path> state_home;
    std::optional<fs::path> documents;       // the desktop's documents folder
    std::optional<fs::path> data_dir;        // the client's own data folder
    std::vector<fs::path> client_folders{};  // the client's other folders: its web view's data and cache
    std::optional<fs::path> wine_prefix;     // where Windows games run
    bool wine_prefix_is_clients = false;     // that prefix is the client's own, not one WINEPREFIX names
    std::vector<fs::path> command_folders{};  // the folders of PATH: what lies there runs as the member's commands
};

// How refusals name a place.
enum class Kind {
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
    unresolved_path, // a path not absolute, holding "..", or a token left as it was
};

// What a folder is to a place; `file_in`: a file directly in it.
enum class Relation { is, holds, inside, file_in };

struct Match {
    Kind kind;
    Relation relation;
    bool operator==(const Match&) const = default;
};

// "a library folder", "your home folder", …
std::string place_name(Kind kind);
// The match as the end of a sentence about the folder: "is a library folder", "holds your
// home folder", "lies inside a place your logins and keys depend on".
std::string place_reason(const Match& match);

// What a save may be strictly inside a place.
enum class Inside {
    as_around,           // as the place around it says: only the place itself is guarded
    only_nearer,         // nothing, unless a place nearer to it takes it
    never,               // nothing, whatever lies nearer
    taken,               // anything, without asking
    asks,                // anything, once allowed
    asks_folder,         // a folder of its own (or anything inside one), once allowed
    asks_hidden_folder,  // the same, the folder's name beginning with "."
};

struct Place {
    fs::path path;
    Kind kind;
    Inside inside = Inside::as_around;
    LetterCase letter_case = LetterCase::exact;
};

// The places a game's folder may neither be nor hold, in the order refusals name them:
// the machine's, then the other registered games' folders.
std::vector<Place> game_folder_places(const Machine& machine, const std::vector<fs::path>& other_games = {});

// The first of `places` that `folder` is or holds, as written or where it leads; none
// when it is or holds none. Touches the file system only to follow links.
std::optional<Match> is_or_holds(const fs::path& folder, const std::vector<Place>& places);

// The game a save location or rule file is named for.
struct SaveOwner {
    fs::path game_folder;                   // empty for a game that is not installed
    std::vector<fs::path> known_folders{};  // the folders its path templates' tokens name
};

enum class Tier { taken, asks, never };

// What stands at the location: whatever is there (an upload, a restore of a folder, a rule
// file), or a file the caller will write (the restore of a rule's one file).
enum class Shape { as_found, file };

struct SaveVerdict {
    fs::path folder;           // where the location leads: the one path every later step uses
    Tier tier = Tier::never;
    std::optional<Match> why{};  // what makes it never
};

// The tier of a save location or rule file for that game. One that is not absolute,
// holds ".." (the kernel and a lexical reading would find two folders) or a token left
// as it was is never, and keeps its text as its folder. Touches the file system to follow
// links and see what stands there.
SaveVerdict judge_save_location(const fs::path& location, const Machine& machine, const SaveOwner& owner,
                                Shape shape = Shape::as_found);

}  // namespace qm::places
