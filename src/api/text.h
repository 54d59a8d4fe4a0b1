#pragma once
// Small text rules the server connection shares: blank text and lossy UTF-8.

#include <string>
#include <string_view>

namespace qm::api {

// Invalid UTF-8 sequences become U+FFFD, one for each maximal invalid part.
std::string utf8_lossy(std::string_view bytes);

// Whether the text holds nothing but Unicode White_Space.
bool is_blank(std::string_view valid_utf8);

}  // namespace qm::api
