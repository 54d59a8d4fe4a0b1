#include "saves/tokens.h"

#include "common/text.h"
#include "install/install.h"
#include "places/paths.h"
#include "platform/folders.h"
#include "platform/wine.h"
#include "saves/rules.h"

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

// A folder of drive C: as a Windows program in the prefix finds it: each name the entry on
// disk, letter case aside, as the rules' own "C:" paths are found.
std::string on_drive_c(const fs::path& prefix, const std::string& inside)
{
    auto found = platform::drive_path_in_prefix("C:/" + inside, prefix);
    return found.ok() ? found->string() : (prefix / "drive_c" / inside).string();
}

SaveTokens windows_tokens(const fs::path& data_dir)
{
    SaveTokens t;
    fs::path prefix = platform::wine_prefix(data_dir);
    if (auto profile = platform::wine_profile_dir(prefix)) {
        const std::string user = "users/" + profile->filename().string();
        t.userprofile = on_drive_c(prefix, user);
        t.appdata = on_drive_c(prefix, user + "/AppData/Roaming");
        t.localappdata = on_drive_c(prefix, user + "/AppData/Local");
        t.documents = on_drive_c(prefix, user + "/Documents");
        t.savedgames = on_drive_c(prefix, user + "/Saved Games");
    }
    t.public_dir = on_drive_c(prefix, "users/Public");
    t.programdata = on_drive_c(prefix, "ProgramData");
    t.windir = on_drive_c(prefix, "windows");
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

// The folders of drive C: that Wine's set-up makes, in the names it gives them ("{user}":
// the profile's).
constexpr const char* kWineMakes[] = {
    "users", "users/Public", "users/{user}", "users/{user}/AppData", "users/{user}/AppData/Local",
    "users/{user}/AppData/LocalLow", "users/{user}/AppData/Roaming", "users/{user}/Desktop", "users/{user}/Documents",
    "users/{user}/Downloads", "users/{user}/Music", "users/{user}/Pictures", "users/{user}/Saved Games",
    "users/{user}/Templates", "users/{user}/Videos", "ProgramData", "Program Files", "Program Files (x86)", "windows",
};

// A path of drive C: with each name the prefix does not hold yet but Wine's set-up will
// make written as Wine writes it ("USERS/ROOT/saved GAMES" becomes "users/root/Saved
// Games"): a restore before the first Play sets the prefix up first, and the folder the
// member was asked about must be the one it then writes.
fs::path as_wine_makes_it(const fs::path& path, const fs::path& prefix)
{
    const fs::path drive_c = prefix / "drive_c";
    if (!places::path_within(path, drive_c)) return path;
    auto profile = platform::wine_profile_dir(prefix);
    const std::string user = profile ? profile->filename().string() : std::string();
    fs::path out = drive_c, made;  // `made`: below drive_c, in Wine's names where it has them
    bool on_disk = true, respelled = false;
    for (const auto& name : path.lexically_relative(drive_c)) {
        if (name.empty() || name == ".") continue;
        std::error_code ec;
        on_disk = on_disk && fs::exists(fs::symlink_status(out / name, ec));
        fs::path spelled = name;
        for (std::string folder : kWineMakes) {
            if (on_disk) break;
            if (auto at = folder.find("{user}"); at != std::string::npos) {
                if (user.empty()) continue;
                folder.replace(at, 6, user);
            }
            const fs::path wine(folder);
            if (equals_nocase(wine.parent_path().generic_string(), made.generic_string()) &&
                equals_nocase(wine.filename().native(), name.native())) {
                respelled = respelled || wine.filename() != name;
                spelled = wine.filename();
                break;
            }
        }
        made /= spelled;
        out /= spelled;
    }
    return respelled ? out : path;
}

// As deep as the registry's own search for a main executable, and a little deeper: a
// game with none registered keeps its program below where that search stops.
constexpr int kWindowsProgramDepth = 5;

bool holds_windows_program(const fs::path& folder, int depth)
{
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code type_ec;
        if (entry.is_symlink(type_ec)) continue;
        if (entry.is_directory(type_ec)) {
            if (depth < kWindowsProgramDepth && holds_windows_program(entry.path(), depth + 1)) return true;
            continue;
        }
        // An uninstaller or a redistributable beside a native game makes no Windows game of it.
        if (is_main_executable_name(entry.path().filename().native()) && entry.is_regular_file(type_ec) &&
            platform::is_windows_program(entry.path()))
            return true;
    }
    return false;
}

}  // namespace

std::string on_windows_drive(std::string path, const SaveTokens& tokens)
{
    if (!tokens.wine_prefix || !platform::has_drive_letter(path)) return path;
    auto mapped = platform::drive_path_in_prefix(path, *tokens.wine_prefix);
    return mapped.ok() ? as_wine_makes_it(*mapped, *tokens.wine_prefix).string() : path;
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

namespace qm::saves {

Task<std::optional<GameKind>> launched_kind(LauncherState* launcher, std::string game_id)
{
    if (!launcher) co_return std::nullopt;
    auto launched = co_await launcher->launched_through_wine.read();
    auto it = launched->find(game_id);
    if (it == launched->end()) co_return std::nullopt;
    co_return it->second ? GameKind::windows : GameKind::native;
}

SaveTokens save_tokens_for_game(const InstalledGame& game, std::optional<GameKind> launched, const fs::path& data_dir)
{
    GameKind kind = GameKind::native;
    if (launched)
        kind = *launched;
    else if (game.executable)
        kind = game_kind(game.executable);
    else if (holds_windows_program(game.install_path, 1))
        kind = GameKind::windows;
    return save_tokens(kind, data_dir);
}

}  // namespace qm::saves
