#pragma once
// Where a rule from the server puts a game's save or rule file, and whether a command may
// use it now: the rule's template expanded for the game, judged by places/places.h where
// it really lies, with the member's approvals (places/approvals.h). Every command locates
// the rule's folder once, before it reads or writes anything, and from then on works on
// the one physical path located.

#include "common/result.h"
#include "places/approvals.h"
#include "places/places.h"
#include "saves/tokens.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::saves {

// Where a game's saves may go, and the places a restore must never replace or move aside.
struct SavePlaces {
    SaveTokens tokens;          // the game's known folders
    fs::path install_folder;    // the game's own folder; empty for a game that is not installed
    places::Machine guarded;    // what the machine holds apart from any one game
    places::Allowed allowed{};  // what the member allowed for this game
};

// A save location or rule file as every command takes it.
struct SaveLocation {
    fs::path spelled;  // as the game names it: the expanded template, absolute, "." taken away
    fs::path path;     // where that leads, every link on the way followed: the path every step uses
    places::Access access = places::Access::never;
    std::optional<places::Match> why{};  // what makes it never
};

// The text a rule's template expanded to, as the path it names. The server's rule is
// refused, naming it, where the text is none the file system can hold (system_path.h).
Result<fs::path> path_named_by_rule(std::string_view expanded);

// `location` judged for a use that needs `grant`, for this game and its approvals.
SaveLocation judge_location(const fs::path& location, const SavePlaces& places,
                            places::Grant grant = places::Grant::read_and_replace,
                            places::Shape shape = places::Shape::as_found);

// The rule's template expanded for the game and judged. Fails only where the expansion
// does (a Windows path on a drive other than C:), or where it names no path
// (path_named_by_rule).
Result<SaveLocation> locate_save(std::string_view path_template, const SavePlaces& places,
                                 places::Grant grant = places::Grant::read_and_replace);

// A location a command may use now. Otherwise it fails with `never` where the table never
// takes the place, and with "Allow cloud saves to use {folder} first, in the game's Cloud
// saves section." where the member has not allowed it yet.
Result<void> require_taken(const SaveLocation& location, const places::Machine& guarded, std::string_view never);

// Why the location can never be used, as one sentence: "Cloud saves never use ~/.x: it is
// a file directly in your home folder." (Grant::read: "Quellmoor never reads …").
std::string never_used(const SaveLocation& location, const places::Machine& guarded, places::Grant grant);

// The restore's last look before it writes: `save_dir` (as locate_save answered it)
// judged again, for what `shape` says will stand there, and refused as require_taken
// refuses with "This save location is not safe to restore into".
Result<void> check_save_location(const fs::path& save_dir, const SavePlaces& places,
                                 places::Shape shape = places::Shape::as_found);

// The drive C: of the game's prefix (places/approvals.h says what an approval makes of
// it); none for a native game.
std::optional<fs::path> game_drive_c(const SaveTokens& tokens);

// Whether one of `approvals` (the game's save or read approvals) names `folder`
// (places::names_folder). Reads the disk.
bool approval_names(const std::vector<fs::path>& approvals, const fs::path& folder, const SavePlaces& places);

}  // namespace qm::saves
