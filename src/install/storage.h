#pragma once
// Where games can live and how much room is left there. Nothing is cached: every call
// reads the settings it is given and asks the system afresh.

#include "common/json.h"
#include "common/result.h"
#include "platform/disk_space.h"
#include "settings/settings.h"

#include <filesystem>
#include <optional>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace qm {

// installDir first, then every extra folder in its stored order, exactly as stored (the
// settings' normalisation has already dropped blanks and repeats). Never empty.
std::vector<std::filesystem::path> library_roots(const Settings& settings);

// The space of the volume that holds `path`, or, when the path cannot be read, of its
// nearest readable ancestor: a folder not created yet reports the volume it will be
// created on. A path with no readable ancestor at all fails with the system's File error.
Result<platform::VolumeSpace> volume_space(const std::filesystem::path& path, platform::DiskSpace& disk);

struct StorageLocation {
    std::filesystem::path path;
    bool is_default = false;  // the same path as installDir, separators aside
    platform::VolumeSpace space;
    // Where another user could change what the client puts there (platform/trust.h);
    // new downloads and installs there are refused.
    std::optional<std::filesystem::path> others_can_change;
};

// One location per root, in order. The first root whose space cannot be read fails the
// whole list, and the roots after it are not asked.
Result<std::vector<StorageLocation>> storage_locations(const std::filesystem::path& install_dir,
                                                       const std::vector<std::filesystem::path>& roots,
                                                       platform::DiskSpace& disk, uid_t member = ::geteuid());

// Refuses settings that add a storage location (a new installDir or extra folder) where
// another user could change what the client puts there, with the text that names the
// folder. Locations already in `before` are left as they are: Storage marks them.
// Blocking.
Result<void> check_added_storage_locations(const Settings& before, const Settings& after, uid_t member = ::geteuid());

// {path, is_default, available_bytes, total_bytes, warning}; the path as display text,
// the warning the refusal's text or null.
ordered_json storage_location_json(const StorageLocation& location);
// {available_bytes, total_bytes}
ordered_json volume_space_json(const platform::VolumeSpace& space);

}  // namespace qm
