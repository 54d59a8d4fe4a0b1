#pragma once
// A folder as the member reads it in a question or a refusal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::places {

// The text with every invalid UTF-8 sequence replaced by U+FFFD and every control, format
// (bidirectional marks and overrides among them) or line separating character written as
// "\uXXXX", so that no name can turn the text around it or break its line.
std::string shown_text(std::string_view text);

// The folder (a physical path) as shown_text shows it, the home folder written as "~".
// Touches the file system to find where the home folder leads.
std::string shown_path(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

}  // namespace qm::places
