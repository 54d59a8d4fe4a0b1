#pragma once
// The session commands: sign-in, the stored session, its check with the server, sign-out.

#include "lib/commands.h"

namespace qm::cmd {

Task<Result<ordered_json>> current_session(CommandContext& ctx);
Task<Result<ordered_json>> sign_in(CommandContext& ctx);
Task<Result<ordered_json>> sign_out(CommandContext& ctx);
Task<Result<ordered_json>> verify_session(CommandContext& ctx);

}  // namespace qm::cmd
