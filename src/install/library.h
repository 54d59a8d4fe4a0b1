#pragma once
// A game's entry apart from installing it: linking a folder already on the disk,
// unlinking (the files stay), opening the folder, and uninstalling (the folder goes).
//
// Deleting a game deletes its folder, so a folder may be a game's own only when it
// holds nothing else the user keeps: linking refuses, and uninstalling deletes nothing,
// when the folder is or holds one of the places of places/places.h (the root, a library
// or download folder, the home folder, the client's data folder, the Wine prefix, …).
// Uninstalling a game whose folder another registered game also uses (two games of the
// same title share one folder) forgets the game, keeps the files and says so.
//
// Uninstalling and launching the same game at once: uninstall_game tests that the game
// is not running, takes its entry out of the registry, and then tests again before it
// deletes anything (putting the entry back and refusing when the game is now running).
// The launcher, for its part, must record the game in LauncherState::running first and
// only then look its registry entry up again, and start no process when the entry is
// gone. Each side changes its own map before it reads the other's, so at least one of
// them sees the other, and a game is never started from a folder being deleted.

#include "install/install.h"
#include "install/running.h"
#include "places/places.h"
#include "platform/opener.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qm {

// Why `folder` cannot be one game's own folder, as the end of a sentence that starts with
// the quoted folder ("is a library folder", "holds your home folder"), or none: the
// places of places/places.h. A folder that is itself a link is never refused, since
// deleting it removes only the link.
std::optional<std::string> guarded_folder_reason(const fs::path& folder, const places::Machine& machine);

struct LinkArgs {
    std::string game_id;
    std::string title;
    fs::path path;  // kept as given: not made absolute, not normalised
};

// Registers a folder already on the disk as the game's installed copy.
Task<Result<InstalledGame>> link_installed(RegistryStore& registry, const places::Machine& machine, LinkArgs args);

// Forgets the game and leaves its files; an unknown game is no error. Refused while it runs.
Task<Result<void>> unlink_installed(RegistryStore& registry, LauncherState& launcher, std::string game_id);

// Hands the game's folder to the desktop's default handler.
Task<Result<void>> open_install_folder(RegistryStore& registry, platform::Opener& opener, std::string game_id);

// What became of an uninstalled game's files.
enum class Uninstalled {
    files_gone,  // deleted, or already gone (an unknown game too)
    files_kept,  // another registered game uses the folder
};

// Forgets the game and deletes its folder (see above for what is never deleted). Refused
// while it runs; a folder already gone, or an unknown game, only updates the registry.
Task<Result<Uninstalled>> uninstall_game(RegistryStore& registry, LauncherState& launcher,
                                         const places::Machine& machine, std::string game_id);

// Removes `path` and everything below it, never following a link: links inside are
// removed as links, and a link given as `path` is removed itself. A path already gone is
// success. Stops at the first failure; what was removed before it stays removed.
std::error_code remove_tree(const fs::path& path);

}  // namespace qm
