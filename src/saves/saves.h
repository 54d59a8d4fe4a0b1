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
#include "launcher/state.h"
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
// that is not a regular file, or more than 8 MiB. Only the game's folder and the save
// places its tokens name are read, as a restore would write them (check_save_location),
// links followed; anything else is "This rule file is outside the game's places."
// Reads on the blocking pool.
Task<Result<std::optional<std::string>>> read_rule_file(SaveContext& ctx, std::string game_id,
                                                        std::string path_template);

// {local: snapshot or null, remote: the server's verdict}. The game need not be installed:
// "{install}" then stands for ".".
Task<Result<ordered_json>> save_status(SaveContext& ctx, std::string game_id, SaveRule rule);

// The snapshot of a folder that is not registered yet, `install_dir` standing for
// "{install}"; no registry, no server.
Task<Result<std::optional<SaveSnapshot>>> inspect_local_save(fs::path data_dir, SaveRule rule,
                                                             std::string install_dir);

// Packs and uploads the save as the "default" slot and records what was packed as the
// game's save base; answers the server's answer. A location a restore would refuse
// (check_save_location) is not read: "This save location is not safe to upload from".
Task<Result<json>> push_save(SaveContext& ctx, std::string game_id, SaveRule rule, bool force);

// Downloads a slot (or one version of it), restores it into the save folder and records
// the restored folder's digest as the save base; answers the save folder's path.
Task<Result<std::string>> pull_save(SaveContext& ctx, std::string game_id, SaveRule rule, std::string slot_id,
                                    std::optional<std::string> version_id);

namespace detail {
// save-uploads/ or save-downloads/ in the data folder, with a name made from a hash of
// the game id: an id is the server's text and may hold "/" or "..".
fs::path transfer_archive_path(const fs::path& data_dir, std::string_view folder, std::string_view game_id);
}  // namespace detail

}  // namespace qm::saves
