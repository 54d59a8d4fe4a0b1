#pragma once
// How a launch's texts become a program's arguments and paths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Splits at Unicode white space outside double quotes; a double quote only switches
// quoting and is never kept (there is no escape), a quote left open runs to the end,
// and empty pieces are dropped. Every other character, the backslash included, is kept.
std::vector<std::string> split_args(const std::optional<std::string>& text);

// A path the launch was given, against the game's folder: one that starts with "/" is
// taken as it is; otherwise "\\" counts as a separator like "/", a path that starts with
// a separator is taken from the root, and any other is appended below the folder.
std::filesystem::path resolve_game_path(const std::filesystem::path& install_path, const std::filesystem::path& given);

}  // namespace qm
