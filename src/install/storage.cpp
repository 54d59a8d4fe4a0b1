/*
 * Lists the install folders with their free space and whether others can change them, and vets
 * folders that new settings add. The settings' folders come from library_roots, which the check of
 * added folders calls for both the old and the new settings. The listing takes its roots from the
 * caller and measures each through volume_space; the JSON functions then turn the results into
 * answers.
 */
#include "install/storage.h"

#include "install/path_text.h"
#include "platform/trust.h"

#include <algorithm>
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
        // Any failure of stat, not just a missing folder, moves one level up: with only "/games"
        // present, "/games/new/title" takes two steps and "/games" is queried.
        if (::stat(current.c_str(), &st) == 0) break;
        auto parent = lexical_parent(current);
        if (!parent) break;  // a root or the empty path: asked as it is, and fails there
        current = std::move(*parent);
    }
    return disk.query(current);
}

Result<std::vector<StorageLocation>> storage_locations(const std::filesystem::path& install_dir,
                                                       const std::vector<std::filesystem::path>& roots,
                                                       platform::DiskSpace& disk, uid_t member)
{
    std::vector<StorageLocation> out;
    out.reserve(roots.size());
    for (const auto& root : roots) {
        QM_TRY(auto space, volume_space(root, disk));
        // A folder others can change is still listed, with the finding kept beside it; only a
        // failed space query ends the list.
        out.push_back({root, same_path(root.native(), install_dir.native()), space,
                       platform::changeable_by_others(root, member)});
    }
    return out;
}

Result<void> check_added_storage_locations(const Settings& before, const Settings& after, uid_t member)
{
    const auto known = library_roots(before);
    for (const auto& root : library_roots(after)) {
        // Compared with all the old roots whatever their role, so making an extra folder the
        // default, or reordering the extras, adds nothing and is not checked.
        bool added = std::none_of(known.begin(), known.end(),
                                  [&](const std::filesystem::path& k) { return same_path(k.native(), root.native()); });
        if (added) QM_TRY_VOID(platform::require_only_member_can_change(root, member));
    }
    return {};
}

ordered_json storage_location_json(const StorageLocation& location)
{
    // Both arms of the warning are built as ordered_json to give the conditional one type, with
    // nullptr becoming JSON null.
    return ordered_json{{"path", display_text(location.path)},
                {"is_default", location.is_default},
                {"available_bytes", location.space.available_bytes},
                {"total_bytes", location.space.total_bytes},
                {"warning", location.others_can_change
                                ? ordered_json(platform::changeable_by_others_error(display_text(*location.others_can_change))
                                                   .message())
                                : ordered_json(nullptr)}};
}

ordered_json volume_space_json(const platform::VolumeSpace& space)
{
    return ordered_json{{"available_bytes", space.available_bytes}, {"total_bytes", space.total_bytes}};
}

}  // namespace qm
