#pragma once
// How much room a volume has, as the calling user sees it.

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace qm::platform {

struct VolumeSpace {
    std::uint64_t available_bytes = 0;  // what the calling user may still write (quotas and reserves honoured)
    std::uint64_t total_bytes = 0;      // the volume's size as that user sees it

    bool operator==(const VolumeSpace&) const = default;
};

class DiskSpace {
public:
    virtual ~DiskSpace() = default;
    // The space of the volume that holds `path`, which must exist. Fails with the
    // system's error as a File error.
    virtual Result<VolumeSpace> query(const std::filesystem::path& path) = 0;
};

// statvfs: f_bavail and f_blocks, each times f_frsize.
std::shared_ptr<DiskSpace> statvfs_disk_space();

// The one the program uses (statvfs unless a test replaced it); shared, so a
// replacement never pulls it from under a query.
std::shared_ptr<DiskSpace> disk_space();
void set_disk_space(std::shared_ptr<DiskSpace> space);

}  // namespace qm::platform
