#include "saves/tokens.h"

#include "platform/folders.h"
#include "saves/rules.h"
#include "platform/wine.h"

#include <cstdlib>

namespace qm::saves {

namespace {

std::optional<std::string> text_of(const std::optional<fs::path>& p)
{
    if (!p) return std::nullopt;
    return p->string();
}

// An empty value counts as set: "{public}/x" with PUBLIC="" becomes "/x".
std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

SaveTokens windows_tokens(const fs::path& data_dir)
{
    SaveTokens t;
    fs::path prefix = platform::wine_prefix(data_dir);
    fs::path drive_c = prefix / "drive_c";
    if (auto profile = platform::wine_profile_dir(prefix)) {
        t.userprofile = profile->string();
        t.appdata = (*profile / "AppData" / "Roaming").string();
        t.localappdata = (*profile / "AppData" / "Local").string();
        t.documents = (*profile / "Documents").string();
        t.savedgames = (*profile / "Saved Games").string();
    }
    t.public_dir = (drive_c / "users" / "Public").string();
    t.programdata = (drive_c / "ProgramData").string();
    t.windir = (drive_c / "windows").string();
    t.wine_prefix = prefix;
    return t;
}

SaveTokens native_tokens()
{
    SaveTokens t;
    auto profile = platform::profile_dir();
    t.userprofile = text_of(profile);
    t.appdata = text_of(platform::roaming_app_data_dir());
    t.localappdata = text_of(platform::local_app_data_dir());
    t.documents = text_of(platform::documents_dir());
    if (profile) t.savedgames = (*profile / "Saved Games").string();
    t.public_dir = env("PUBLIC");
    t.programdata = env("ProgramData");
    t.windir = env("windir");
    return t;
}

}  // namespace

std::string on_windows_drive(std::string path, const SaveTokens& tokens)
{
    if (!tokens.wine_prefix || !platform::has_drive_letter(path)) return path;
    auto mapped = platform::drive_path_in_prefix(path, *tokens.wine_prefix);
    return mapped.ok() ? mapped->string() : path;
}

Result<std::string> expand_save_location(std::string_view path_template, std::string_view install_folder,
                                         const SaveTokens& tokens)
{
    std::string path = expand_path_template(path_template, install_folder, tokens);
    if (tokens.wine_prefix && platform::has_drive_letter(path))
        QM_TRY_VOID(platform::drive_path_in_prefix(path, *tokens.wine_prefix));
    return path;
}

GameKind game_kind(const std::optional<fs::path>& executable)
{
    return executable && platform::is_windows_program(*executable) ? GameKind::windows : GameKind::native;
}

SaveTokens save_tokens(GameKind kind, const fs::path& data_dir)
{
    return kind == GameKind::windows ? windows_tokens(data_dir) : native_tokens();
}

SaveTokens save_tokens_for_game(const std::optional<fs::path>& executable, const fs::path& data_dir)
{
    return save_tokens(game_kind(executable), data_dir);
}

}  // namespace qm::saves
