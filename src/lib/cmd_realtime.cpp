/*
 * Loads the shared connection flag once and answers it without waiting.
 */
#include "lib/cmd_realtime.h"

#include "lib/state.h"

namespace qm::cmd {

Task<Result<ordered_json>> realtime_connected(CommandContext& ctx)
{
    co_return json(ctx.state().realtime_connected->load());
}

}  // namespace qm::cmd
