#pragma once
// The push channel's one command: whether a connection is open right now.

#include "lib/commands.h"

namespace qm::cmd {

Task<Result<ordered_json>> realtime_connected(CommandContext& ctx);

}  // namespace qm::cmd
