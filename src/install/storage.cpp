#include "install/storage.h"

#include "install/path_text.h"

#include <sys/stat.h>

namespace qm {

std::vector<std::filesystem::path> library_roots(const Settings& settings)
{
    std::vector<std::filesystem::path> roots{settings.install_dir};
    roots.insert(roots.end(), settings.extra_install_dirs.begin(), settings.extra_install_dirs.end());
    return roots;
}

Result<platform::VolumeSpace> volume_space(const std::filesystem::path& path, platform::DiskSpace& disk)
{
    std::filesystem::path current = path;
    for (;;) {
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) break;
        auto parent = lexical_parent(current);
        if (!parent) break;  // a root or the empty path: asked as it is, and fails there
        current = std::move(*parent);
    }
    return disk.query(current);
}

Result<std::vector<StorageLocation>> storage_locations(const std::filesystem::path& install_dir,
                                                       const std::vector<std::filesystem::path>& roots,
                                                       platform::DiskSpace& disk)
{
    std::vector<StorageLocation> out;
    out.reserve(roots.size());
    for (const auto& root : roots) {
        QM_TRY(auto space, volume_space(root, disk));
        out.push_back({root, same_path(root.native(), install_dir.native()), space});
    }
    return out;
}

ordered_json storage_location_json(const StorageLocation& location)
{
    return ordered_json{{"path", display_text(location.path)},
                {"is_default", location.is_default},
                {"available_bytes", location.space.available_bytes},
                {"total_bytes", location.space.total_bytes}};
}

ordered_json volume_space_json(const platform::VolumeSpace& space)
{
    return ordered_json{{"available_bytes", space.available_bytes}, {"total_bytes", space.total_bytes}};
}

}  // namespace qm
