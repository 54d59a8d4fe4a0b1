#pragma once
// The commands of the local library beyond installing: storage locations and free
// space, folder scans, linking, unlinking, opening and uninstalling.

#include "lib/commands.h"

namespace qm::cmd {

// The free and total space of the volume that will hold installDir.
Task<Result<ordered_json>> disk_usage(CommandContext& ctx);
// Every library folder with its volume's space; installDir first.
Task<Result<ordered_json>> list_storage_locations(CommandContext& ctx);
// `roots` (optional; none or empty: the library folders): the candidates alone.
Task<Result<ordered_json>> scan_install_candidates(CommandContext& ctx);
// `roots` as above: a report per root and the candidates.
Task<Result<ordered_json>> scan_for_import(CommandContext& ctx);
// `gameId`, `title`, `path`: registers a folder already on the disk.
Task<Result<ordered_json>> link_installed(CommandContext& ctx);
// `gameId`: forgets the game, keeping its files.
Task<Result<ordered_json>> unlink_installed(CommandContext& ctx);
// `gameId`: shows the game's folder with the desktop's default handler.
Task<Result<ordered_json>> open_install_folder(CommandContext& ctx);
// `gameId`: forgets the game and deletes its folder.
Task<Result<ordered_json>> uninstall_game(CommandContext& ctx);

}  // namespace qm::cmd
