#pragma once
// The commands of the installed-games registry and of installing a downloaded package.

#include "lib/commands.h"

namespace qm::cmd {

// `gameId`, `title`, `downloadedPath`: unpacks the package into its own folder in the
// default library folder (or registers a download that is not a ZIP package where it
// lies) and answers the registered record.
Task<Result<ordered_json>> finish_install(CommandContext& ctx);
// The installed games whose folders still exist, sorted by title.
Task<Result<ordered_json>> list_installed(CommandContext& ctx);

}  // namespace qm::cmd
