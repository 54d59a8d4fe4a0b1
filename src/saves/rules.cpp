/*
 * Turns a rule's JSON into a SaveRule and a path template into path text. Reading stops at the
 * first value of the wrong kind and answers an error, so a caller gets a whole rule or none.
 * Expansion is plain text work that cannot fail: it unifies the separators, fills in the tokens in
 * table order, then hands the text to on_windows_drive.
 */
#include "saves/rules.h"

#include <array>
#include <utility>

namespace qm::saves {

namespace {

// Null gives an empty optional, not an error; an empty string stays a present glob.
Result<std::optional<std::string>> pattern(const json& v, std::string_view key)
{
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return json_type_error(v, "a string or null for `" + std::string(key) + "`");
    return std::optional<std::string>(v.get<std::string>());
}

void replace_all(std::string& text, std::string_view token, const std::string& value)
{
    std::size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), value);
        // With token "{x}" and value "a{x}", stepping by the value's length goes past the inserted
        // "{x}"; searching from the same place would never end.
        pos += value.size();  // the inserted text is not searched again for the same token
    }
}

}  // namespace

Result<SaveRule> read_save_rule(const json& value)
{
    SaveRule rule;
    if (value.is_object()) {
        auto t = value.find("pathTemplate");
        if (t == value.end()) return AppError::message("missing field `pathTemplate`");
        if (!t->is_string()) return json_type_error(*t, "a string for `pathTemplate`");
        rule.path_template = t->get<std::string>();
        for (auto [key, slot] : {std::pair{"include", &rule.include}, std::pair{"exclude", &rule.exclude}}) {
            auto it = value.find(key);
            // A missing key leaves the slot empty, the same result as an explicit null.
            if (it == value.end()) continue;
            QM_TRY(*slot, pattern(*it, key));
        }
        return rule;
    }
    if (value.is_array()) {
        // The values are told apart by position alone, so null must still be sent for an absent
        // glob.
        if (value.size() != 3)
            return AppError::message("invalid length " + std::to_string(value.size()) + ", expected 3 values");
        if (!value[0].is_string()) return json_type_error(value[0], "a string for `pathTemplate`");
        rule.path_template = value[0].get<std::string>();
        QM_TRY(rule.include, pattern(value[1], "include"));
        QM_TRY(rule.exclude, pattern(value[2], "exclude"));
        return rule;
    }
    return json_type_error(value, "a save rule");
}

std::string expand_path_template(std::string_view path_template, std::string_view install_folder,
                                 const SaveTokens& tokens)
{
    std::string text(path_template);
    // Runs before the tokens are filled in, so a backslash inside a token's value, such as a
    // folder name on disk, is kept.
    for (char& c : text)
        if (c == '\\') c = '/';
    // Always present, so "{install}" is replaced even when the folder is empty text:
    // "{install}/saves" then becomes "/saves".
    const std::optional<std::string> install{std::string(install_folder)};
    const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 9> table{{
        {"{userprofile}", &tokens.userprofile},
        {"{appdata}", &tokens.appdata},
        {"{localappdata}", &tokens.localappdata},
        {"{documents}", &tokens.documents},
        {"{savedgames}", &tokens.savedgames},
        {"{public}", &tokens.public_dir},
        {"{install}", &install},
        {"{programdata}", &tokens.programdata},
        {"{windir}", &tokens.windir},
    }};
    for (const auto& [token, value] : table)
        if (*value) replace_all(text, token, **value);
    return on_windows_drive(std::move(text), tokens);
}

}  // namespace qm::saves
