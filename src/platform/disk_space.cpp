/*
 * Measures a volume's free and total bytes through statvfs, and holds the one shared source the
 * program asks, created on first use under a mutex.
 */
#include "platform/disk_space.h"

#include <cerrno>
#include <mutex>
#include <sys/statvfs.h>

namespace qm::platform {

namespace {

class StatvfsDiskSpace : public DiskSpace {
public:
    Result<VolumeSpace> query(const std::filesystem::path& path) override
    {
        struct statvfs st {};
        int rc;
        do rc = ::statvfs(path.c_str(), &st);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) return AppError::file(std::error_code(errno, std::generic_category()));
        // Blocks are counted in f_frsize, or in f_bsize where the file system reports none.
        // Widened to 64 bits before multiplying: 1,000 blocks of 4,096 give 4,096,000 bytes.
        const auto unit = static_cast<std::uint64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
        return VolumeSpace{static_cast<std::uint64_t>(st.f_bavail) * unit, static_cast<std::uint64_t>(st.f_blocks) * unit};
    }
};

std::mutex g_mutex;
std::shared_ptr<DiskSpace> g_space;

}  // namespace

std::shared_ptr<DiskSpace> statvfs_disk_space()
{
    return std::make_shared<StatvfsDiskSpace>();
}

std::shared_ptr<DiskSpace> disk_space()
{
    std::lock_guard lk(g_mutex);
    if (!g_space) g_space = statvfs_disk_space();
    return g_space;
}

void set_disk_space(std::shared_ptr<DiskSpace> space)
{
    std::lock_guard lk(g_mutex);
    // A null space makes the next disk_space() create the statvfs one again.
    g_space = std::move(space);
}

}  // namespace qm::platform
