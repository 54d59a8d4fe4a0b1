#pragma once
// The cloud-save commands and the rule-file reader.

#include "lib/commands.h"

namespace qm::cmd {

// `gameId`, `template`: the rule file's text, or null.
Task<Result<ordered_json>> read_rule_file(CommandContext& ctx);
// `gameId`, `rule`: {local, remote}.
Task<Result<ordered_json>> save_status(CommandContext& ctx);
// `rule`, `installDir`: the snapshot of a folder not yet registered, or null.
Task<Result<ordered_json>> inspect_local_save(CommandContext& ctx);
// `gameId`, `rule`, `force`: uploads the save; answers the server's answer.
Task<Result<ordered_json>> push_save(CommandContext& ctx);
// `gameId`, `rule`, `slotId`, optional `versionId`: restores a cloud save; answers its folder.
Task<Result<ordered_json>> pull_save(CommandContext& ctx);
// `gameId`, `folder`: the member allows cloud saves to use the folder for that game; null.
Task<Result<ordered_json>> allow_save_folder(CommandContext& ctx);
// `gameId`, `folder`: the member takes that approval back; null.
Task<Result<ordered_json>> withdraw_save_folder(CommandContext& ctx);
// `gameId`, `templates`: the folders of those rule files the member may allow for reading.
Task<Result<ordered_json>> rule_file_folders(CommandContext& ctx);
// `gameId`, `folder`: the member lets the game's achievements read the folder; null.
Task<Result<ordered_json>> allow_rule_folder(CommandContext& ctx);
// `gameId`, `folder`: the member takes that back; null.
Task<Result<ordered_json>> withdraw_rule_folder(CommandContext& ctx);

}  // namespace qm::cmd
