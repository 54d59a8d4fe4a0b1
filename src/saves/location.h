#pragma once
// Where a rule from the server puts a game's save, and whether the commands may use it:
// the game's own places are taken as they are, the member's other places only once the
// member has allowed the folder for that game, and the places of guarded_places.h's
// table that are refused never. Every command resolves the rule's folder once, checks it
// before it reads or writes anything, and then works on that one path.

#include "common/result.h"
#include "install/guarded_places.h"
#include "saves/tokens.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::saves {

// Where a game's saves may go, and the places a restore must never replace or move aside.
struct SavePlaces {
    SaveTokens tokens;        // the game's known folders
    fs::path install_folder;  // the game's own folder; empty for a game that is not installed
    GuardedPlaces guarded;    // what the machine holds apart from any one game
    std::vector<fs::path> allowed{};  // the folders the member allowed this game's cloud saves to use
};

enum class SaveAccess {
    own,          // the game's own place: taken without asking
    allowed,      // a place of the member's that the member allowed for this game
    not_allowed,  // a place of the member's, taken only once the member allows it
    refused,      // never, allowed or not
};

// What an approval of a folder covers: the folder as a save location, or (a rule file)
// anything inside it too.
enum class ApprovalCovers { the_folder, what_it_holds };

// What the table says of `location` for this game, with its approvals. A path that holds
// a ".." component is refused: it would name one folder to the kernel and another to a
// lexical reading. Touches the file system only to resolve links and see what stands there.
SaveAccess save_access(const fs::path& location, const SavePlaces& places, SaveShape shape = SaveShape::as_found,
                       ApprovalCovers covers = ApprovalCovers::the_folder);

// A save location as every command takes it.
struct SaveLocation {
    fs::path path;  // absolute, "." and repeated separators taken away: the one path every step uses
    SaveAccess access = SaveAccess::refused;
};

// The rule's template expanded for the game, resolved and judged. Fails only where the
// expansion does (a Windows path on a drive other than C:).
Result<SaveLocation> locate_save(std::string_view path_template, const SavePlaces& places);

// Whether the file that a rule file's `path` opened, at `real` with every link followed,
// may be read: it is taken on its own, or it lies inside where a folder the member allowed
// for the game (and that holds `path`) really is. A link swapped after the path was judged
// thus leads nowhere else; a user folder an earlier prefix links into the home folder
// still leads to what the member allowed.
bool opened_file_taken(const fs::path& path, const fs::path& real, const SavePlaces& places);

// A save location (or a rule file) that is taken now, by the table of guarded_places.h and
// the member's approvals; otherwise "This save location is not safe to restore into".
Result<void> check_save_location(const fs::path& save_dir, const SavePlaces& places,
                                 SaveShape shape = SaveShape::as_found);

// The path as the member reads it: the home folder written as "~".
std::string shown_path(const fs::path& path, const GuardedPlaces& guarded);

// The refusal of a place the member has not allowed: it names the folder and where to
// allow it.
AppError not_allowed_yet(const fs::path& folder, const GuardedPlaces& guarded);

// A place a command may use now. Otherwise it fails with `refused` where the table never
// takes the place, and with not_allowed_yet's text where the member has not allowed it.
Result<void> require_taken(SaveAccess access, const fs::path& path, const GuardedPlaces& guarded,
                           std::string_view refused);

}  // namespace qm::saves
