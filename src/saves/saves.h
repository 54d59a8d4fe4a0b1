#pragma once
// The cloud-save commands: the text of a rule file, the save status against the server,
// a snapshot of a folder not yet registered, uploading a save and restoring one.
// Each takes what it needs of the application state; the command glue reads the
// arguments.

#include "api/session.h"
#include "common/executor.h"
#include "common/json.h"
#include "common/result.h"
#include "install/guarded_places.h"
#include "install/registry.h"
#include "install/running.h"
#include "saves/location.h"
#include "saves/rules.h"
#include "saves/snapshot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::saves {

struct SaveContext {
    RegistryStore& registry;
    SessionLock& session;
    fs::path data_dir;
    GuardedPlaces guarded;  // what a restore must leave alone, and rule files may not read
    // How each game's latest launch ran it; no restore goes under a running game.
    std::shared_ptr<LauncherState> launcher{};
};

// The text of the file the template names for an installed game (invalid UTF-8 replaced),
// or none: a game that is not installed, nothing readable there, a folder, something
// that is not a regular file, or more than 8 MiB. Only the game's own places, and the
// folders the member allowed for the game, are read (save_access), links followed; a
// place taken once allowed is refused with not_allowed_yet's text, anything else is
// "This rule file is outside the game's places." Reads on the blocking pool.
Task<Result<std::optional<std::string>>> read_rule_file(SaveContext& ctx, std::string game_id,
                                                        std::string path_template);

// {local: snapshot or null, remote: the server's verdict}, with `approval` ({folder,
// display, allowed}) where the folder is one the member must allow. Until the member has,
// neither the folder is read nor the server asked: the answer is {remote: {state:
// "needs-approval"}, local: null, approval}. A location a restore would refuse is not
// read: "This save location is not safe to read from". The game need not be installed:
// "{install}" then stands for ".", which names no one place.
Task<Result<ordered_json>> save_status(SaveContext& ctx, std::string game_id, SaveRule rule);

// The snapshot of a folder that is not registered yet, `install_dir` standing for
// "{install}"; no registry, no server. A game not registered has no approvals: only its
// own places are read.
Task<Result<std::optional<SaveSnapshot>>> inspect_local_save(fs::path data_dir, GuardedPlaces guarded, SaveRule rule,
                                                             std::string install_dir);

// Packs and uploads the save as the "default" slot and records what was packed as the
// game's save base; answers the server's answer. A location a restore would refuse is not
// read: "This save location is not safe to upload from"; one the member has not allowed,
// not_allowed_yet's text. Sets up no Wine prefix.
Task<Result<json>> push_save(SaveContext& ctx, std::string game_id, SaveRule rule, bool force);

// Downloads a slot (or one version of it), restores it into the save folder and records
// the restored folder's digest as the save base; answers the save folder's path. Refused
// before anything is fetched as push_save refuses ("…not safe to restore into"). A Windows
// game's prefix that is not set up yet is set up first, as its first Play would set it
// up, so that Wine finds its own profile where the save goes.
Task<Result<std::string>> pull_save(SaveContext& ctx, std::string game_id, SaveRule rule, std::string slot_id,
                                    std::optional<std::string> version_id);

// The member allows cloud saves to read and replace `folder` (as save_status names it)
// for an installed game. A place refused whatever the member says fails with "Cloud saves
// never use {folder}."; a place of the game's own needs no approval.
Task<Result<void>> allow_save_folder(SaveContext& ctx, std::string game_id, std::string folder);

// Takes back the member's approval of `folder` for that game.
Task<Result<void>> withdraw_save_folder(SaveContext& ctx, std::string game_id, std::string folder);

namespace detail {
// save-uploads/ or save-downloads/ in the data folder, with a name made from a hash of
// the game id: an id is the server's text and may hold "/" or "..".
fs::path transfer_archive_path(const fs::path& data_dir, std::string_view folder, std::string_view game_id);

// The game's places (a game not installed has no folder) with the folders the member
// allowed for it. Reads the disk: call it from the blocking pool.
SavePlaces game_places(const SaveContext& ctx, const InstalledGame* game, std::optional<GameKind> launched,
                       std::string_view game_id);

// {folder, display, allowed} of a location the member must allow.
ordered_json approval_json(const SaveLocation& location, const GuardedPlaces& guarded);
}  // namespace detail

}  // namespace qm::saves
