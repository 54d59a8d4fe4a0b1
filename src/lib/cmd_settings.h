#pragma once
// The settings commands and the opening of web addresses in the system's browser.

#include "lib/commands.h"

#include <string_view>

namespace qm::cmd {

// The current settings.
Task<Result<ordered_json>> get_settings(CommandContext& ctx);
// `patch`: a whole Settings record. Normalises it, writes settings.json, then makes it
// current and hands the download values to the queue; answers the record as kept.
Task<Result<ordered_json>> update_settings(CommandContext& ctx);
// `url`: an http or https address, handed unchanged to the desktop's default handler.
Task<Result<ordered_json>> open_external(CommandContext& ctx);

namespace detail {
// Whether the address, trimmed of Unicode white space and lower-cased, starts with
// "http://" or "https://".
bool is_web_address(std::string_view url);
}  // namespace detail

}  // namespace qm::cmd
