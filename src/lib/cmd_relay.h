#pragma once
// The relay commands: any server path read or changed for the signed-in user, and the
// connection state the page shows.

#include "lib/commands.h"

namespace qm {

Task<Result<json>> api_get(CommandContext& ctx);
Task<Result<json>> api_post(CommandContext& ctx);
Task<Result<json>> api_put(CommandContext& ctx);
Task<Result<json>> api_patch(CommandContext& ctx);
Task<Result<json>> api_delete(CommandContext& ctx);
Task<Result<json>> connectivity(CommandContext& ctx);
Task<Result<json>> recheck_connection(CommandContext& ctx);

}  // namespace qm
