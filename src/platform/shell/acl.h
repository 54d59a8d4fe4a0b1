#pragma once
// Which of the shell's own commands the page may call, and what the opener may open.

#include "platform/shell/config.h"

#include <string_view>

namespace qm::shell {

// True when `full_name` ("plugin:window|close") is in the grant.
bool is_granted(const AppConfiguration& config, std::string_view full_name);

// "Command plugin:dialog|save not allowed by ACL"
std::string not_allowed_text(std::string_view full_name);

// True when `url` matches one of the opener's patterns ("https://*": a prefix
// followed by anything; letter case of the scheme counts as written).
bool opener_scope_allows(const AppConfiguration& config, std::string_view url);

}  // namespace qm::shell
