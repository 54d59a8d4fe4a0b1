#pragma once
// The folders the member has allowed cloud saves to read and replace, game by game, kept
// in a state file of their own in the data folder. An approval covers one game and one
// exact folder: a rule that later names another folder is asked about again.

#include "common/result.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace qm::saves {

namespace fs = std::filesystem;

// The state file: {"version": 1, "games": {game id: [folder, …]}}.
inline constexpr const char* kApprovalsFile = "save-approvals.json";

// The folders the member allowed for that game. A file that cannot be read, or is not one
// this version wrote, is moved aside (keep_aside) and read as no approvals. Blocking.
std::vector<fs::path> allowed_folders(const fs::path& data_dir, std::string_view game_id);

// Records the member's approval of `folder` (absolute) for that game, or withdraws it;
// the file is written atomically. Fails when it cannot be written, and when a damaged file
// is there that could not be moved aside, rather than write over it. Blocking.
Result<void> record_approval(const fs::path& data_dir, std::string_view game_id, const fs::path& folder, bool allowed);

}  // namespace qm::saves
