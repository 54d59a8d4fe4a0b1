#pragma once
// Media the member attaches: pictures and clips from disk, pasted pictures, and the
// addresses under which the web view loads the server's images.

#include "api/session.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

// The longest pasted Base64 text looked at: one character short of the text of 8 MiB.
inline constexpr std::size_t kMaxPasteLength = 11'184'811;

// The Content-Type sent for a file, chosen by the extension of the path's last component,
// or none when the file may not be uploaded.
std::optional<std::string> upload_content_type(std::string_view file_path);
// The Content-Type sent for a pasted picture's `contentType`, or none.
std::optional<std::string> paste_content_type(std::string_view content_type);
// The server address, the path, and the token as the query value `token`; none for a
// path that does not start with exactly one "/" (anything else could name another host).
std::optional<std::string> image_address(std::string_view server_url, std::string_view path, std::string_view token);

// POST "/media?kind=..." streaming the file. The type is checked before the sign-in, and
// nothing touches the file before the request.
Task<Result<json>> upload_media(SessionLock& session, fs::path file_path, std::string kind);
// POST "/media?kind=..." with the decoded paste. Every local check (size, Base64, empty,
// type) comes before the sign-in, and an oversized text is never decoded.
Task<Result<json>> upload_media_bytes(SessionLock& session, std::string data, std::string content_type, std::string kind);
// The address of a server image for the stored sign-in.
Task<Result<std::string>> image_url(SessionLock& session, std::string path);

}  // namespace qm::api
