#include "platform/wine.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qm::platform {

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
    return data_dir / "wine";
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

}  // namespace qm::platform
