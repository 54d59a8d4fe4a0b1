#pragma once
// The relay commands: any server path read or changed for the signed-in user, and the
// connection state the page shows.

#include "lib/commands.h"

namespace qm::cmd {

Task<Result<ordered_json>> api_get(CommandContext& ctx);
Task<Result<ordered_json>> api_post(CommandContext& ctx);
Task<Result<ordered_json>> api_put(CommandContext& ctx);
Task<Result<ordered_json>> api_patch(CommandContext& ctx);
Task<Result<ordered_json>> api_delete(CommandContext& ctx);
Task<Result<ordered_json>> connectivity(CommandContext& ctx);
Task<Result<ordered_json>> recheck_connection(CommandContext& ctx);

}  // namespace qm::cmd
