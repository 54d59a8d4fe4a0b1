// The one walk behind the folder scans.

#include "install/survey.h"

#include "common/text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::detail {

namespace {

constexpr int kExecutableDepth = 3;

// "*.exe" in any ASCII letter case; the extension follows the last dot, and a name whose
// only dot opens it has none.
bool has_exe_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 4) return false;
    return equals_ascii_nocase(name.substr(dot + 1), "exe");
}

int open_folder_at(int parent, const char* name)
{
    int fd;
    do fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A folder's contents below the top: every figure added straight into `out`.
struct Top {
    const SubFolderHook* hook;
    const std::function<bool(const std::string&)>* skip_walk;
};

void add_shifted(FolderSurvey& out, FolderSurvey&& sub)
{
    out.size += sub.size;
    for (int d = 1; d < kExecutableDepth; ++d) out.exe_count[d + 1] += sub.exe_count[d];
    for (auto& c : sub.candidates)
        if (c.depth < kExecutableDepth) {
            out.candidates.push_back(c);
            out.candidates.back().depth += 1;
        }
}

// Walks the open folder `fd` (taken over and closed) whose path is `dir`; its entries lie
// at `depth`. At the top (`top` given) each sub-folder is surveyed on its own first, so
// the hook can see its figures, and then added to the parent's.
void walk(int fd, const fs::path& dir, int depth, FolderSurvey& out, const Top* top)
{
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    const int here = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        const std::string_view name_view = e->d_name;
        if (name_view == "." || name_view == "..") continue;
        unsigned char type = e->d_type;
        struct stat own {};
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (::fstatat(here, e->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone or unreadable
            type = IFTODT(own.st_mode);
        }
        if (type == DT_REG) out.size += static_cast<std::uint64_t>(own.st_size);

        if (depth <= kExecutableDepth && has_exe_extension(name_view)) {
            if (type != DT_DIR && type != DT_LNK) ++out.exe_count[depth];
            bool is_file = type == DT_REG;
            if (type == DT_LNK) {
                struct stat target {};
                is_file = ::fstatat(here, e->d_name, &target, 0) == 0 && S_ISREG(target.st_mode) &&
                          ::fstatat(here, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0;
            }
            if (is_file)
                if (auto c = executable_candidate(dir / name_view, name_view, static_cast<std::uint64_t>(own.st_size), depth))
                    out.candidates.push_back(std::move(*c));
        }

        if (type == DT_DIR) {
            std::string name(name_view);
            if (top && *top->skip_walk && (*top->skip_walk)(name)) continue;
            fs::path path = dir / name;
            int child = open_folder_at(here, e->d_name);
            if (!top) {
                if (child >= 0) walk(child, path, depth + 1, out, nullptr);
                continue;
            }
            FolderSurvey sub;
            if (child >= 0) walk(child, path, 1, sub, nullptr);
            if (*top->hook) (*top->hook)(name, path, &sub);
            add_shifted(out, std::move(sub));
        } else if (type == DT_LNK && top && *top->hook) {
            struct stat target {};
            if (::fstatat(here, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
                std::string name(name_view);
                (*top->hook)(name, dir / name, nullptr);
            }
        }
    }
    ::closedir(d);
}

}  // namespace

FolderSurvey survey_folder(const fs::path& folder, const SubFolderHook& hook,
                           const std::function<bool(const std::string&)>& skip_walk)
{
    FolderSurvey out;
    int fd;
    do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return out;
    Top top{&hook, &skip_walk};
    walk(fd, folder, 1, out, hook || skip_walk ? &top : nullptr);
    return out;
}

}  // namespace qm::detail
