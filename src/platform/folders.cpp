/*
 * Resolves the user's folders from the environment first, then from defaults below the home
 * folder. The XDG getters share one path: absolute_env takes a variable that holds an absolute
 * path, else under_home appends the default to profile_dir, which itself falls back to the
 * password database. documents_dir joins two of these answers and has read_user_dir parse the file
 * it finds. Nothing is cached, so a changed environment shows at the next call.
 */
#include "platform/folders.h"

#include "common/files.h"
#include "common/system_path.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

// XDG base directories must be absolute; a relative value would depend on the working folder.
std::optional<fs::path> absolute_env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> under_home(const char* relative)
{
    auto home = profile_dir();
    if (!home) return std::nullopt;
    return *home / relative;
}

}  // namespace

std::optional<fs::path> profile_dir()
{
    if (auto home = absolute_env("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, and 16384 bytes serve then. An entry too
    // long for the buffer makes getpwuid_r fail, which answers none.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    // pw_dir points into buf, so the path takes its own copy before buf goes.
    return fs::path(found->pw_dir);
}

std::optional<fs::path> roaming_app_data_dir()
{
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    return under_home(".config");
}

std::optional<fs::path> local_app_data_dir()
{
    if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
    return under_home(".local/share");
}

std::optional<fs::path> cache_dir()
{
    if (auto dir = absolute_env("XDG_CACHE_HOME")) return dir;
    return under_home(".cache");
}

std::optional<fs::path> state_dir()
{
    if (auto dir = absolute_env("XDG_STATE_HOME")) return dir;
    return under_home(".local/state");
}

std::vector<fs::path> command_folders()
{
    std::vector<fs::path> out;
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        // Without a further colon, find gives npos, and the clamp makes the rest the last entry.
        // "/usr/bin::bin:/opt" yields /usr/bin and /opt: the empty entry and the relative one are
        // dropped.
        const std::size_t end = std::min(rest.find(':'), rest.size());
        fs::path folder(rest.substr(0, end));
        if (folder.is_absolute()) out.push_back(std::move(folder));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return out;
}

std::optional<fs::path> documents_dir()
{
    auto config = roaming_app_data_dir();
    auto home = profile_dir();
    if (!config || !home) return std::nullopt;
    auto text = read_file(*config / "user-dirs.dirs");
    // An unreadable file answers none, just as a disabled entry does; the caller cannot tell them
    // apart.
    if (!text.ok()) return std::nullopt;
    return detail::read_user_dir(*text, "XDG_DOCUMENTS_DIR", *home);
}

fs::path temp_dir()
{
    if (auto dir = absolute_env("TMPDIR")) return *dir;
    return "/tmp";
}

std::optional<WebViewFolders> web_view_folders()
{
    auto data = local_app_data_dir();
    auto cache = cache_dir();
    if (!data || !cache) return std::nullopt;
    return WebViewFolders{*data / kAppIdentifier / "webview", *cache / kAppIdentifier / "webview"};
}

namespace detail {

// Lines look like `XDG_DOCUMENTS_DIR="$HOME/Documents"`; the value is either "$HOME/..."
// or an absolute path. Backslash escapes a character inside the quotes.
std::optional<fs::path> read_user_dir(std::string_view text, std::string_view key, const fs::path& home)
{
    std::optional<fs::path> found;
    std::size_t pos = 0;
    // The last line needs no newline: its end becomes text.size(), and pos then passes it, which
    // ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The key was compared as a prefix only, so a longer name that begins with it is turned
        // away here, where '=' must follow.
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() != '"') continue;
        line.remove_prefix(1);

        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            // The escaped character is taken as it is, so \" does not close the value: a\"b
            // becomes a"b.
            if (c == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value += c;
            }
        }
        // A line whose quote never closes is skipped, and an earlier assignment stands.
        if (!closed) continue;

        std::optional<fs::path> dir;
        std::string_view v = value;
        // The "$HOME/" prefix comes off before the conversion, so the remainder can be joined to
        // home: "$HOME/Documents" with home /home/user gives /home/user/Documents.
        auto named = path_from_text(v.substr(0, 6) == "$HOME/" ? v.substr(6) : v);
        if (!named.ok()) continue;  // no folder has that name
        if (v == "$HOME" || v == "$HOME/") {
            dir.reset();  // xdg-user-dirs: pointing at the home folder disables the entry
        } else if (v.substr(0, 6) == "$HOME/") {
            dir = home / *named;
        } else if (!v.empty() && v.front() == '/') {
            dir = std::move(named).value();
        } else {
            continue;  // neither form: not a value xdg-user-dirs writes
        }
        // An empty dir is stored too, so a later "$HOME" cancels an earlier folder, while a
        // skipped line leaves it.
        found = dir;  // the last assignment wins, as when the file is sourced by a shell
    }
    return found;
}

}  // namespace detail

}  // namespace qm::platform
