#pragma once
// Media: pictures and clips the member attaches, addresses of server images for the web
// view, and the client installer the server publishes. The work is in api/media and
// api/installer.

#include "lib/commands.h"

namespace qm::cmd {

Task<Result<ordered_json>> image_url(CommandContext& ctx);
Task<Result<ordered_json>> upload_media(CommandContext& ctx);
Task<Result<ordered_json>> upload_media_bytes(CommandContext& ctx);
Task<Result<ordered_json>> run_client_installer(CommandContext& ctx);

}  // namespace qm::cmd
