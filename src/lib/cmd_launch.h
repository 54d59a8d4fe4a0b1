#pragma once
// The commands that start, show and stop the running game.

#include "lib/commands.h"

namespace qm::cmd {

// `gameId`, and `executableOverride`, `args`, `workingDir` when given: opens a play
// session and starts the game; answers the RunningGame.
Task<Result<ordered_json>> launch_game(CommandContext& ctx);
// The running game, or null.
Task<Result<ordered_json>> running_game(CommandContext& ctx);
// `gameId` when given, else the running game: raises its stop flag; answers whether it did.
Task<Result<ordered_json>> stop_game(CommandContext& ctx);

}  // namespace qm::cmd
