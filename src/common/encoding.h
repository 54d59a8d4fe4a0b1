#pragma once

#include <string>
#include <string_view>

namespace qm {

// Keeps A-Z, a-z, 0-9, "-", ".", "_" and "~"; every other byte becomes "%" and two
// upper-case hexadecimal digits. Used for query values and path segments alike.
std::string percent_encode(std::string_view text);

}  // namespace qm
