#pragma once
// The front end and window icon compiled into the program (generated at build time).

#include "platform/shell/config.h"

#include <string_view>
#include <vector>

namespace qm::embedded {

std::vector<shell::EmbeddedAsset> assets();
// "'sha256-<base64>'" of the unpacked script.
std::string_view script_digest();
std::string_view window_icon_png();

}  // namespace qm::embedded
