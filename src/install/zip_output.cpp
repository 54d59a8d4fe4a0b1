/*
 * Makes folders and files below a destination descriptor and writes their bytes, each name taken
 * relative to a folder already open, so that a link is replaced or refused, not followed. A file
 * is reached either by create_new_file_beneath in one system call or by open_folders and then
 * create_file_at. LastFolder keeps what open_folders opened for the next file with the same
 * parents. The bytes can go through a BufferedFile, whose finish writes the tail and reports a
 * failed close.
 */
#include "install/zip_output.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace qm::detail {

namespace {

// Opens the folder `name` inside `parent`, never through a link; with `create` as
// open_folders says.
int open_folder_at(int parent, const std::string& name, bool create, Fd& out)
{
    // The first round may find a link and unlink it; the second then makes the folder and opens
    // it. A link that is back by then ends in ELOOP.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            out = Fd(fd);
            return 0;
        }
        int err = errno;
        if (!create || (err != ELOOP && err != ENOTDIR)) return err;
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!S_ISLNK(st.st_mode)) return err;  // a file where the archive has a folder
        if (::unlinkat(parent, name.c_str(), 0) != 0) return errno;
    }
    return ELOOP;
}

}  // namespace

int open_folders(int destination, const std::vector<std::string>& parts, std::size_t count, bool create, Fd& out)
{
    if (count == 0) {
        // A duplicate, so that `out` owns a descriptor of its own and closing it leaves
        // `destination` open.
        int fd = ::fcntl(destination, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errno;
        out = Fd(fd);
        return 0;
    }
    Fd current;
    int at = destination;
    for (std::size_t i = 0; i < count; ++i) {
        Fd next;
        if (int err = open_folder_at(at, parts[i], create, next)) return err;
        current = std::move(next);
        at = current.get();
    }
    out = std::move(current);
    return 0;
}

int create_file_at(int folder, const std::string& name, Fd& out)
{
    // Into a fresh folder nearly every file is new: one call, and nothing there to look at.
    int fresh = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fresh >= 0) {
        out = Fd(fresh);
        return 0;
    }
    if (errno != EEXIST) return errno;
    struct stat st {};
    // A plain file with one name is kept and truncated below. A folder is left alone too, and the
    // open then fails on it.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        !(S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        if (::unlinkat(folder, name.c_str(), 0) != 0) return errno;
    }
    // O_NOFOLLOW still refuses a link that appeared since.
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    out = Fd(fd);
    return 0;
}

int create_new_file_beneath(int destination, const std::vector<std::string>& parts, Fd& out)
{
    std::string relative;
    for (const auto& part : parts) {
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    open_how how{};
    how.flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    how.mode = 0666;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, destination, relative.c_str(), &how, sizeof how);
    if (fd < 0) return errno;
    out = Fd(static_cast<int>(fd));
    return 0;
}

void apply_execute_bits(int fd, std::uint32_t unix_mode)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const mode_t readable = st.st_mode & 0444;
    // For example, a file of mode 0640 and an entry of 0755: readable is 0440, shifted to 0110, so
    // the result is 0750 and others gain nothing.
    const mode_t wanted = (st.st_mode & 0666) | (static_cast<mode_t>(unix_mode) & 0111 & (readable >> 2));
    if (wanted != (st.st_mode & 07777)) (void)::fchmod(fd, wanted);
}

int LastFolder::open(int destination, const std::vector<std::string>& job_parts)
{
    const std::size_t count = job_parts.size() - 1;
    // The descriptor is tested too, since empty `parts` also match a file directly in the
    // destination before anything was opened. `job_parts` must hold at least the file's name, or
    // `count` wraps round.
    if (fd.get() >= 0 && parts.size() == count && std::equal(parts.begin(), parts.end(), job_parts.begin())) return 0;
    fd.reset();
    parts.clear();
    if (int err = open_folders(destination, job_parts, count, false, fd)) return err;
    parts.assign(job_parts.begin(), job_parts.begin() + static_cast<std::ptrdiff_t>(count));
    return 0;
}

BufferedFile::~BufferedFile()
{
    // Closes without flushing: what is still buffered is dropped unless finish ran.
    if (m_fd >= 0) ::close(m_fd);
}

int BufferedFile::write(std::span<const std::byte> data)
{
    if (m_used + data.size() > m_buffer.size()) {
        if (int err = flush_buffer()) return err;
    }
    // Nothing is pending here, so the order of bytes holds: data this large either forced the
    // flush above or met an empty buffer.
    if (data.size() >= m_buffer.size()) return write_all(data);
    std::copy(data.begin(), data.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_used));
    m_used += data.size();
    return 0;
}

int BufferedFile::finish()
{
    if (int err = flush_buffer()) return err;
    // Given up before the close, so that the destructor cannot close the same number again. After
    // EINTR, Linux has already released it.
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

int BufferedFile::flush_buffer()
{
    int err = write_all({m_buffer.data(), m_used});
    m_used = 0;
    return err;
}

int BufferedFile::write_all(std::span<const std::byte> data)
{
    const std::byte* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // A write may take only part of the data, so the loop goes on from where it stopped.
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace qm::detail
