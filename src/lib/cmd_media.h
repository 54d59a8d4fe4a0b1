#pragma once
// Media: pictures and clips the member attaches, addresses of server images for the web
// view, and the client installer the server publishes.

#include "lib/commands.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

Task<Result<json>> image_url(CommandContext& ctx);
Task<Result<json>> upload_media(CommandContext& ctx);
Task<Result<json>> upload_media_bytes(CommandContext& ctx);
Task<Result<json>> run_client_installer(CommandContext& ctx);

namespace media {

// The longest pasted Base64 text looked at: one character short of the text of 8 MiB.
inline constexpr std::size_t kMaxPasteLength = 11'184'811;

// The Content-Type that upload_media sends for a file, chosen by the extension of the
// path's last component, or none when the file may not be uploaded.
std::optional<std::string> upload_content_type(std::string_view file_path);
// The Content-Type sent for a pasted picture's `contentType`, or none.
std::optional<std::string> paste_content_type(std::string_view content_type);
// Standard alphabet, padding required and canonical, no white space or anything else.
std::optional<std::string> decode_base64_strict(std::string_view text);
// The server address, the path, and the token as the query value `token`; none for a
// path that does not start with exactly one "/" (anything else could name another host).
std::optional<std::string> image_address(std::string_view server_url, std::string_view path, std::string_view token);
// "Quellmoor-Setup-" + seconds since 1970 + ".exe".
std::string installer_file_name(std::int64_t seconds_since_epoch);

}  // namespace media

}  // namespace qm
