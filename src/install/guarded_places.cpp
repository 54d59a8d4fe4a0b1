// The folders a game's own folder must never be nor hold.

#include "install/library.h"

#include <sys/stat.h>

namespace qm {

namespace {

fs::path resolved(const fs::path& p)
{
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

bool is_link(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_file_system_root(const fs::path& p)
{
    const fs::path root("/");
    return detail::path_is_inside(root, p);  // nothing but the root: "/" holds every path
}

enum class Relation { None, Is, Holds };

// As written and with links resolved; the two forms catch a library folder reached
// through a link and a relative path alike.
Relation relation(const fs::path& folder, const fs::path& folder_resolved, const fs::path& place)
{
    if (place.empty()) return Relation::None;
    fs::path place_resolved = resolved(place);
    bool holds = detail::path_is_inside(place, folder) || detail::path_is_inside(place_resolved, folder_resolved);
    if (!holds) return Relation::None;
    bool is = detail::path_is_inside(folder, place) || detail::path_is_inside(folder_resolved, place_resolved);
    return is ? Relation::Is : Relation::Holds;
}

}  // namespace

std::optional<std::string> guarded_folder_reason(const fs::path& folder, const GuardedPlaces& places)
{
    if (folder.empty() || is_link(folder)) return std::nullopt;
    const fs::path folder_resolved = resolved(folder);
    if (is_file_system_root(folder) || is_file_system_root(folder_resolved)) return "is the root of the file system";

    struct Kind {
        const std::vector<fs::path>* folders;
        const char* is;
        const char* holds;
    };
    std::vector<fs::path> home;
    if (places.home) home.push_back(*places.home);
    const Kind kinds[] = {
        {&places.library_folders, "is a library folder", "holds a library folder"},
        {&places.download_folders, "is a download folder", "holds a download folder"},
        {&home, "is your home folder", "holds your home folder"},
    };
    for (const auto& kind : kinds)
        for (const auto& place : *kind.folders) {
            Relation r = relation(folder, folder_resolved, place);
            if (r == Relation::Is) return std::string(kind.is);
            if (r == Relation::Holds) return std::string(kind.holds);
        }
    return std::nullopt;
}

}  // namespace qm
