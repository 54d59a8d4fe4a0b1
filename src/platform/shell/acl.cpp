/*
 * Answers two permission questions from the configuration: commands must equal a grant entry
 * exactly, while opener addresses may match a pattern with wildcards. An empty list allows
 * nothing.
 */
#include "platform/shell/acl.h"

#include <algorithm>

namespace qm::shell {

bool is_granted(const AppConfiguration& config, std::string_view full_name)
{
    return std::find(config.grant.begin(), config.grant.end(), full_name) != config.grant.end();
}

std::string not_allowed_text(std::string_view full_name)
{
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

namespace {
bool glob_match(std::string_view pattern, std::string_view text)
{
    // Only "*" is special; it matches any run of characters.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Backtracks by letting the last star take one character more. With "a*bc" and "abbc",
            // the star first takes nothing and "c" fails against the second "b"; it then takes the
            // first "b" and the rest matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
}  // namespace

bool opener_scope_allows(const AppConfiguration& config, std::string_view url)
{
    return std::any_of(config.opener_scope.begin(), config.opener_scope.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, url); });
}

}  // namespace qm::shell
