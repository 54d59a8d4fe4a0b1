#pragma once
// The Unicode rules that names and titles are compared by: full lower-case mapping and
// "alphabetic or numeric" (White_Space is common/text.h's).

#include <string>
#include <string_view>

namespace qm::detail {

// Full Unicode lower-case mapping (root locale, so "İ" becomes "i̇" and a final sigma "ς").
// `text` must be valid UTF-8.
std::string lower_full(std::string_view text);
// Only the alphabetic and numeric characters of `text`, lower-cased.
std::string alphanumeric_lower(std::string_view text);

}  // namespace qm::detail
