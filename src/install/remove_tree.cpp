// Recursive removal that never follows a link. Every step below the top goes through
// the open folder's descriptor and refuses links on the way down (O_NOFOLLOW), so a
// folder swapped for a link while the removal runs is removed as a link and the removal
// never reaches outside the tree.

#include "install/library.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm {

namespace {

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

int open_folder_nofollow(int at, const char* name)
{
    int fd;
    do fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::error_code empty_folder(int fd);

// Removes the entry `name` of the open folder `at`.
std::error_code remove_entry(int at, const char* name)
{
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? std::error_code() : last_error();
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return {};
        if (errno != EISDIR) return last_error();  // became a folder since: fall through
    }
    int child = open_folder_nofollow(at, name);
    if (child < 0) {
        if (errno == ENOENT) return {};
        if (errno != ELOOP && errno != ENOTDIR) return last_error();
        // No longer a folder (a link or a file now): only the entry itself goes.
        if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return {};
        return last_error();
    }
    if (auto ec = empty_folder(child)) return ec;
    if (::unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    return last_error();
}

// Removes everything inside the open folder `fd` (taken over and closed). The names are
// read first, so removing entries does not disturb the listing.
std::error_code empty_folder(int fd)
{
    DIR* d = ::fdopendir(fd);
    if (!d) {
        auto ec = last_error();
        ::close(fd);
        return ec;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    std::error_code ec = errno ? last_error() : std::error_code();
    for (std::size_t i = 0; !ec && i < names.size(); ++i) ec = remove_entry(::dirfd(d), names[i].c_str());
    ::closedir(d);
    return ec;
}

}  // namespace

std::error_code remove_tree(const fs::path& path)
{
    // A trailing "/" or "/." would make the system follow a link in the last place, and
    // the removal would empty the folder it points to; "." and ".." name no entry of
    // their own.
    std::string p = path.native();
    for (;;) {
        if (p.size() > 1 && p.back() == '/')
            p.pop_back();
        else if (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0)
            p.resize(p.size() - 2);
        else
            break;
    }
    auto slash = p.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::make_error_code(std::errc::invalid_argument);
    return remove_entry(AT_FDCWD, p.c_str());
}

}  // namespace qm
