#pragma once
// The download commands: queue, pause, cancel, clear and list games, and the speed test
// of a game's download sources.

#include "lib/commands.h"

namespace qm::cmd {

// `gameId`, `destination` (optional): null, or the error that kept the game out of the queue.
Task<Result<ordered_json>> start_download(CommandContext& ctx);
// `gameId`: true when the queue holds the game.
Task<Result<ordered_json>> pause_download(CommandContext& ctx);
// `gameId`, `deleteFiles` (optional, false): true when the queue holds the game.
Task<Result<ordered_json>> cancel_download(CommandContext& ctx);
// `gameId`, `deleteFiles` (optional, false): null.
Task<Result<ordered_json>> clear_download(CommandContext& ctx);
// The progress records of all entries, sorted by title.
Task<Result<ordered_json>> list_downloads(CommandContext& ctx);
// `gameId`: the server's and each probed peer host's measurement.
Task<Result<ordered_json>> test_download_sources(CommandContext& ctx);

}  // namespace qm::cmd
