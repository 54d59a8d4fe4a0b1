#pragma once
// A game's save rule as the page hands it to the save commands, and the expansion of
// path templates ("{documents}/My Games/x", "{install}/saves", …) into paths.

#include "common/json.h"
#include "saves/tokens.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm::saves {

struct SaveRule {
    std::string path_template;
    std::optional<std::string> include{};  // one glob; none takes every file
    std::optional<std::string> exclude{};  // one glob; none leaves nothing out

    bool operator==(const SaveRule&) const = default;
};

// The `rule` argument: an object with `pathTemplate` (text) and optional `include` and
// `exclude` (text or null), other keys ignored; or an array of exactly those three
// values. Texts are taken as sent.
Result<SaveRule> read_save_rule(const json& value);

// Every "/" and "\" becomes "/", then each token present in `tokens` is replaced, in the
// order {userprofile}, {appdata}, {localappdata}, {documents}, {savedgames}, {public},
// {install}, {programdata}, {windir}, each replacement working on the text the ones
// before it made. Tokens are lower case only; an absent value leaves its token in place.
// A Windows game's path on drive C: then lies in its prefix (on_windows_drive). The
// result is neither made absolute nor normalised.
std::string expand_path_template(std::string_view path_template, std::string_view install_folder,
                                 const SaveTokens& tokens);

}  // namespace qm::saves

namespace qm {

// Lets a command read its `rule` argument with ctx.arg<saves::SaveRule>("rule").
template <>
struct JsonAs<saves::SaveRule> {
    static Result<saves::SaveRule> read(const json& v, std::string_view) { return saves::read_save_rule(v); }
};

}  // namespace qm
