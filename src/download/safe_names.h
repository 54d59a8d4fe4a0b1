#pragma once
// Keeps everything the server names inside the folder the user chose.

#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

// A title or one path component as a name Windows and every other system accept:
// '"', '*', '/', ':', '<', '>', '?', '\', '|' and control characters below U+0020 become
// "_", blanks and full stops are trimmed from both ends, and an empty result is
// "download". Never empty, never "." or "..", never holds a separator.
std::string sanitize_name(std::string_view text);

// A server-sent relative path as components made by sanitize_name. "/" and "\" both
// separate; empty and "." pieces are skipped; a ".." piece refuses the whole path
// ("The server sent an unsafe file path: <text>"), and a path with no component left
// is refused with "The server sent an empty file path".
Result<std::filesystem::path> safe_relative_path(std::string_view text);

// Whether `text` is already the "/"-joined form that safe_relative_path gives for it,
// so it can be joined below a folder without leaving it.
bool is_safe_relative_text(std::string_view text);

}  // namespace qm
