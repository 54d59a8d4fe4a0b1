#pragma once
// Paths as the library's answers and rules see them: the last component, the parent,
// and the text shown to a person.

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The path's text with every invalid UTF-8 sequence replaced by U+FFFD: for names and
// folders shown to a person, never for a path that is used again.
std::string display_text(const std::filesystem::path& path);

// The last ordinary component, trailing separators and "." ignored ("/a/b/" and "/a/b/."
// give "b"); none for a root, an empty path or one that ends in "..".
std::optional<std::string> last_component(const std::filesystem::path& path);

// The path without its last component ("/a/b/" gives "/a", "a" the empty path); none for
// a root and for the empty path.
std::optional<std::filesystem::path> lexical_parent(const std::filesystem::path& path);

}  // namespace qm
