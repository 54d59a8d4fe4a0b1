#include "platform/wine.h"

#include "common/files.h"
#include "common/text.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace qm::platform {

namespace {

// In the prefix from the start of its set-up until the set-up has ended well.
constexpr const char* kSettingUp = ".quellmoor-setting-up";
constexpr const char* kSettingUpText =
    "Quellmoor is setting up this Wine prefix. While this file is here the prefix is not ready, and the next\n"
    "game or save that needs it sets it up again.\n";

// The user folders that Wine links to the home folder (or to the member's own folders of
// those kinds) as it sets a prefix up, below the profile: a game's saves there would land
// among the member's own files. Wine's later updates of the prefix leave a folder there as
// it is.
constexpr const char* kLinkedUserFolders[] = {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos",
                                              "AppData/Roaming/Microsoft/Windows/Templates"};

std::string os_error_text(int code)
{
    return describe_os_error(std::error_code(code, std::generic_category()));
}

// Gives each user folder of the new prefix that Wine made a link a folder of the prefix's
// own in its place. Only real folders lead there from the prefix, so nothing outside it is
// changed; a folder Wine did not make is left for Wine to make.
Result<void> keep_user_folders_inside(const std::filesystem::path& prefix)
{
    auto profile = wine_profile_dir(prefix);
    if (!profile) return {};
    int root = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return AppError::message(os_error_text(errno) + ": " + prefix.string());
    for (const char* linked : kLinkedUserFolders) {
        const std::filesystem::path folder = *profile / linked;
        int parent = ::dup(root);
        bool reached = parent >= 0;
        for (const auto& name : folder.parent_path().lexically_relative(prefix)) {
            if (!reached) break;
            int next = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(parent);
            parent = next;
            reached = next >= 0;
        }
        if (!reached) continue;
        struct stat st {};
        const std::string name = folder.filename().string();
        int failure = 0;
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
            (::unlinkat(parent, name.c_str(), 0) != 0 || ::mkdirat(parent, name.c_str(), 0777) != 0))
            failure = errno;
        ::close(parent);
        if (failure) {
            ::close(root);
            return AppError::message(os_error_text(failure) + ": " + folder.string());
        }
    }
    ::close(root);
    return {};
}

// The entry of `folder` a Windows program in the prefix opens for `name`: the name itself
// when it is there, else the first (in byte order) that matches it letter case aside.
std::optional<std::string> entry_for(const std::filesystem::path& folder, const std::string& name)
{
    struct stat st {};
    if (name == "." || name == ".." || ::lstat((folder / name).c_str(), &st) == 0) return name;
    std::optional<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (equals_nocase(entry, name) && (!found || entry < *found)) found = std::move(entry);
    }
    return found;
}

// A folder as the file system knows it, however its path is spelled: the device and inode
// of the nearest folder along the path that is there, and the names below it that are not.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> unmade;
    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identity_of(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& part : absolute.relative_path())
        if (!part.empty() && part != ".") names.push_back(part.string());
    // The kernel walks each ".." and link along the way as the path's users will.
    for (std::size_t made = names.size() + 1; made-- > 0;) {
        std::filesystem::path along = absolute.root_path();
        for (std::size_t i = 0; i < made; ++i) along /= names[i];
        struct stat st {};
        if (::stat(along.c_str(), &st) != 0) continue;
        return FolderIdentity{st.st_dev, st.st_ino, {names.begin() + static_cast<std::ptrdiff_t>(made), names.end()}};
    }
    return std::nullopt;
}

// The name of the folder Debian's Wine keeps the prefix's server in, from the prefix's
// file "wineserver"; none when there is no such file or it names no single folder.
std::optional<std::string> debian_server_parent(const std::filesystem::path& prefix)
{
    int fd = ::open((prefix / "wineserver").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char text[256];
    struct stat st {};
    ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text) : -1;
    ::close(fd);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return std::nullopt;
    std::string name(text, static_cast<std::size_t>(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return std::nullopt;
    return name;
}

// The folders a running Wine server of the prefix works in, links resolved: those whose
// parent is this account's own folder in the temporary folder.
std::vector<std::filesystem::path> server_folders(const std::filesystem::path& prefix)
{
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return {};
    char name[64];
    std::snprintf(name, sizeof name, "server-%lx-%lx", static_cast<unsigned long>(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::vector<std::filesystem::path> parents;
    if (auto debian = debian_server_parent(prefix)) {
        const char* tmp = std::getenv("TMPDIR");
        parents.push_back(std::filesystem::path(tmp && *tmp == '/' ? tmp : "/tmp") / *debian);
    }
    parents.push_back("/tmp/.wine-" + std::to_string(::getuid()));
    std::vector<std::filesystem::path> folders;
    for (const auto& parent : parents) {
        struct stat owner {};
        if (::lstat(parent.c_str(), &owner) != 0 || !S_ISDIR(owner.st_mode) || owner.st_uid != ::geteuid()) continue;
        std::error_code ec;
        auto folder = std::filesystem::canonical(parent / name, ec);
        if (!ec) folders.push_back(std::move(folder));
    }
    return folders;
}

}  // namespace

bool is_windows_program(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[2] = {};
    ssize_t n = ::pread(fd, magic, sizeof magic, 0);
    ::close(fd);
    return n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

std::filesystem::path wine_prefix(const std::filesystem::path& data_dir)
{
    if (const char* env = std::getenv("WINEPREFIX"); env && *env) return env;
    return client_wine_prefix(data_dir);
}

std::filesystem::path client_wine_prefix(const std::filesystem::path& data_dir)
{
    return data_dir / "wine";
}

bool has_drive_letter(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

Result<std::filesystem::path> drive_path_in_prefix(std::string_view path, const std::filesystem::path& prefix)
{
    if (!has_drive_letter(path) || (path[0] != 'C' && path[0] != 'c'))
        return AppError::message("Windows games on this computer have no drive " +
                                 std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) +
                                 ":, only C: (" + std::string(path) + ")");
    std::string rest(path.substr(2));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return as_wine_finds(prefix / "drive_c", rest);
}

std::filesystem::path as_wine_finds(const std::filesystem::path& drive_c, std::string_view inside)
{
    std::string rest(inside);
    rest.erase(0, rest.find_first_not_of('/'));
    if (rest.empty()) return drive_c;
    // Names on drive C: are found letter case aside, as Wine finds them ("C:\Users" is
    // drive_c/users); the separators stay as written.
    std::string mapped;
    std::filesystem::path folder = drive_c;
    bool on_disk = true;
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = std::min(rest.find('/', start), rest.size());
        std::string name = rest.substr(start, end - start);
        if (!name.empty() && on_disk) {
            auto found = entry_for(folder, name);
            on_disk = found.has_value();
            if (found) name = std::move(*found);
            folder /= name;
        }
        mapped += name;
        if (end < rest.size()) mapped += '/';
        start = end + 1;
    }
    return drive_c / mapped;
}

std::optional<std::filesystem::path> wine_profile_dir(const std::filesystem::path& prefix)
{
    std::string name;
    if (const char* env = std::getenv("USER"); env && *env) {
        name = env;
    } else {
        // getpwuid_r: the password database answer must not be shared with other threads.
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
            name = found->pw_name;
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    return prefix / "drive_c" / "users" / name;
}

Result<std::filesystem::path> find_wine()
{
    if (auto wine = find_on_path("wine")) return *wine;
    return AppError::message(
        "Wine is needed to run Windows games on this computer. Install it (for example the wine package) and try again.");
}

bool wine_prefix_ready(const std::filesystem::path& prefix)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(prefix / "system.reg", ec)) return false;
    struct stat st {};
    return ::lstat((prefix / kSettingUp).c_str(), &st) != 0 && errno == ENOENT;
}

bool is_client_wine_prefix(const std::filesystem::path& prefix, const std::filesystem::path& data_dir)
{
    auto identity = identity_of(prefix);
    return identity && identity == identity_of(client_wine_prefix(data_dir));
}

bool wine_server_runs(const std::filesystem::path& prefix)
{
    const auto folders = server_folders(prefix);
    if (folders.empty()) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat owner {};
        if (::stat(it->path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) continue;
        std::error_code unreadable;
        const auto cwd = std::filesystem::read_symlink(it->path() / "cwd", unreadable);
        if (!unreadable && std::find(folders.begin(), folders.end(), cwd) != folders.end()) return true;
    }
    return false;
}

Result<void> make_wine_prefix(Processes& processes, const std::filesystem::path& wine,
                              const std::filesystem::path& prefix, const std::filesystem::path& data_dir)
{
    // A Play and a restore may both find the prefix not ready: the second finds it ready
    // once the first has set it up.
    static std::mutex one_at_a_time;
    std::lock_guard hold(one_at_a_time);
    if (wine_prefix_ready(prefix)) return {};
    // Whoever's programs run there, the prefix serves them and the game as it is, as
    // `wine game.exe` would: a set-up would wait for them, or end them when it fails.
    if (wine_server_runs(prefix)) {
        // The member's prefix with a registry is one their Wine made, whatever a set-up
        // of the client's left there before: a later set-up would turn the profile's links
        // to their home folder into empty folders.
        std::error_code ec;
        if (!is_client_wine_prefix(prefix, data_dir) && std::filesystem::is_regular_file(prefix / "system.reg", ec))
            ::unlink((prefix / kSettingUp).c_str());
        return {};
    }

    auto failed = [&prefix](const std::string& why) {
        return AppError::message("Wine could not set up " + prefix.string() + why +
                                 ". Trying again sets Wine up anew.");
    };

    // Before Wine writes anything there: whatever a set-up that fails or is cut short leaves
    // behind, the registry included, is no ready prefix.
    if (auto made = create_dirs(prefix); !made.ok()) return failed(": " + made.error().message());
    if (auto marked = write_file_atomic(prefix / kSettingUp, kSettingUpText); !marked.ok())
        return failed(": " + marked.error().message());
    // Wine updates a prefix only when its stamp is older than Wine's own files, and a
    // set-up that failed may have left a stamp: without it this one does the whole work.
    ::unlink((prefix / ".update-timestamp").c_str());

    ProcessSpec boot;
    boot.program = wine;
    boot.args = {"wineboot", "--init"};
    // With the client's display: the set-up starts the prefix's desktop, whose display
    // serves every program that joins its server; started without one, it has none.
    boot.env = {{"WINEPREFIX", prefix.string()}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    boot.output_to_log = true;
    // Run to the end of what it started, the prefix's server among it, which writes the
    // registry as it ends: the game then starts in a server of its own. A first set-up on a
    // slow disk takes a minute or more; one that never ends is stuck, and what it started
    // is ended with it.
    auto status = processes.run_to_end(boot, std::chrono::minutes(5));
    if (!status.ok()) return failed(": " + status.error().message());
    if (*status != 0) return failed(" (wineboot ended with status " + std::to_string(*status) + ")");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(prefix / "system.reg", ec)) {
        // A member's program took the set-up's server over before it wrote the registry:
        // the prefix is in use and serves the game as it is, and a later set-up, once
        // nothing runs there, finishes it.
        if (wine_server_runs(prefix)) return {};
        return failed(" (Wine wrote no registry there)");
    }
    if (auto kept = keep_user_folders_inside(prefix); !kept.ok()) return failed(": " + kept.error().message());
    if (::unlink((prefix / kSettingUp).c_str()) != 0 && errno != ENOENT) return failed(": " + os_error_text(errno));
    return {};
}

}  // namespace qm::platform
