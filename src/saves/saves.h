#pragma once
// The cloud-save commands: the text of a rule file, the save status against the server,
// a snapshot of a folder not yet registered, uploading a save and restoring one.
// Each takes what it needs of the application state; the command glue reads the
// arguments.

#include "api/session.h"
#include "common/executor.h"
#include "common/json.h"
#include "common/result.h"
#include "install/registry.h"
#include "install/running.h"
#include "places/approvals.h"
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
    places::Machine guarded;  // what a restore must leave alone, and rule files may not read
    // What the member allowed, game by game.
    std::shared_ptr<places::Approvals> approvals;
    // How each game's latest launch ran it; no restore goes under a running game.
    std::shared_ptr<LauncherState> launcher{};
};

// The text of the file the template names for an installed game (invalid UTF-8 replaced),
// or none: a game that is not installed, nothing readable there, a folder, something
// that is not a regular file, or more than 8 MiB. Only the game's own places, and what
// the member allowed for the game, are read, where they really lie (judge_location). A
// file whose folder the member may allow is refused until then with "Allow Quellmoor to
// read {its folder} first, in the game's Achievements section.", anything else with "This
// rule file is outside the game's places." Reads on the blocking pool.
Task<Result<std::optional<std::string>>> read_rule_file(SaveContext& ctx, std::string game_id,
                                                        std::string path_template);

// The folders of the game's rule files that the member may allow for reading (the
// Achievements section asks about them): for each template whose file lies in a place
// that asks, its folder, as save_status's `approval` names one ({folder, display, allowed,
// …}), once per folder. A file a save approval covers, or one the game's own, is left out.
// A file that is not read and never asked about (a never place, a file directly in
// Documents or ~/.config) is said why instead, once per sentence: {unusable: "Quellmoor
// cannot ask to read ~/Documents/stats.ini: it is a file directly in …"}.
Task<Result<ordered_json>> rule_file_folders(SaveContext& ctx, std::string game_id, std::vector<std::string> templates);

// {local: snapshot or null, remote: the server's verdict or null}, with `approval`
// ({folder, display, allowed}, and for a Windows game's folder outside its prefix
// gameSpelling and inHome) where the folder is one the member must allow. Until the member
// has, neither the folder is read nor the server asked: remote and local are null. Where
// there is an approval, a server that cannot be reached leaves remote null rather than
// fail, so that the folder can still be given back; every answer that came (an error, a
// malformed one), and a missing sign-in, fails the command as for the game's own places.
// A location no approval makes usable (one a restore would refuse: a file directly in the
// home folder, ~/.ssh…) is neither read nor sent: remote and local are null and
// `unusable` says why in one sentence (never_used), with the approval it had, if any, to
// take back. The game need not be installed: "{install}" then stands for ".", which names
// no one place.
Task<Result<ordered_json>> save_status(SaveContext& ctx, std::string game_id, SaveRule rule);

// The snapshot of a folder that is not registered yet, `install_dir` standing for
// "{install}"; no registry, no server. A game not registered has no approvals: only its
// own places are read.
Task<Result<std::optional<SaveSnapshot>>> inspect_local_save(fs::path data_dir, places::Machine guarded, SaveRule rule,
                                                             fs::path install_dir);

// Packs and uploads the save as the "default" slot and records what was packed as the
// game's save base; answers the server's answer. A location a restore would refuse is not
// read: "This save location is not safe to upload from"; one the member has not allowed,
// require_taken's text. Sets up no Wine prefix.
Task<Result<json>> push_save(SaveContext& ctx, std::string game_id, SaveRule rule, bool force);

// Downloads a slot (or one version of it), restores it into the save folder and records
// the restored folder's digest as the save base; answers the save folder's path. Refused
// before anything is fetched as push_save refuses ("…not safe to restore into"). A Windows
// game's prefix that is not set up yet is set up first, as its first Play would set it
// up, so that Wine finds its own profile where the save goes.
Task<Result<std::string>> pull_save(SaveContext& ctx, std::string game_id, SaveRule rule, std::string slot_id,
                                    std::optional<std::string> version_id);

// The member allows `folder` (as save_status or rule_file_folders names it) for an
// installed game: cloud saves to read and replace it, or (Grant::read) the achievements
// to read what lies in it. A place never taken fails with "Cloud saves never use
// {folder}." or "Quellmoor never reads {folder}."; a place of the game's own needs no
// approval.
Task<Result<void>> allow_folder(SaveContext& ctx, std::string game_id, fs::path folder, places::Grant grant);

// Takes back the member's approval of `folder` for that game: every approval of that grant
// that names it (places/approvals.h), so that what the status showed as allowed is not.
Task<Result<void>> withdraw_folder(SaveContext& ctx, std::string game_id, fs::path folder, places::Grant grant);

namespace detail {
// save-uploads/ or save-downloads/ in the data folder, with a name made from a hash of
// the game id: an id is the server's text and may hold "/" or "..".
fs::path transfer_archive_path(const fs::path& data_dir, std::string_view folder, std::string_view game_id);

// The game's places (a game not installed has no folder) with what the member allowed
// for it. Reads the disk: call it from the blocking pool.
SavePlaces game_places(const SaveContext& ctx, const InstalledGame* game, std::optional<GameKind> launched,
                       std::string_view game_id);

// The question's part of an answer, for a folder the member must allow: {folder,
// display, allowed}, and gameSpelling and inHome where a link leads it out of a Windows
// game's prefix. Fails for a folder whose name is not UTF-8. Reads the disk.
Result<ordered_json> approval_json(const SaveLocation& folder, bool allowed, const SavePlaces& places);
}  // namespace detail

}  // namespace qm::saves
