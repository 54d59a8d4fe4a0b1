#include "common/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {
AppError errno_error()
{
    return AppError::file(std::error_code(errno, std::system_category()));
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

Result<std::string> read_all(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}
}  // namespace

Result<std::string> read_file(const fs::path& path)
{
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return errno_error();
    return read_all(f.fd);
}

Result<std::string> read_regular_file(const fs::path& path)
{
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0) return errno_error();
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return errno_error();
    if (!S_ISREG(st.st_mode)) return AppError::file(path.string() + " is not a regular file");
    return read_all(f.fd);
}

Result<void> write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, fs::path temporary)
{
    if (temporary.empty()) temporary = fs::path(path.native() + ".tmp");
    {
        Fd f;
        f.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (f.fd < 0) return errno_error();
        if (auto written = write_all(f.fd, bytes.data(), bytes.size()); !written.ok()) {
            ::unlink(temporary.c_str());
            return written;
        }
        if (::fsync(f.fd) != 0) {
            auto err = errno_error();
            ::unlink(temporary.c_str());
            return err;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto err = errno_error();
        ::unlink(temporary.c_str());
        return err;
    }
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd);  // best effort: the data itself is already on disk
    return {};
}

Result<void> create_dirs(const fs::path& path)
{
    // The error-code forms only: a path the system refuses to look at (too long, a folder
    // that may not be searched) is an answer, not an exception through every caller.
    std::error_code ec;
    fs::create_directories(path, ec);
    if (!ec) return {};
    std::error_code probe;
    if (fs::is_directory(path, probe)) return {};
    return AppError::file(ec);
}

AppError file_error(int error, const fs::path& path)
{
    return AppError::file(describe_os_error(std::error_code(error, std::system_category())) + ": " + path.string());
}

AppError naming_path(AppError error, const fs::path& path)
{
    if (error.kind() != ErrorKind::File) return error;
    return AppError::file(error.detail() + ": " + path.string());
}

Result<void> create_private_dirs(const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        if (dir.has_parent_path()) QM_TRY_VOID(create_dirs(dir.parent_path()));
        if (::mkdir(dir.c_str(), 0700) != 0) {
            std::error_code err(errno, std::system_category());
            if (!fs::is_directory(dir, ec)) return AppError::file(err);
        }
    }
    // An earlier version, or a library that made the folder first, left it open to others.
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (d.fd >= 0 && ::fstat(d.fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(d.fd, st.st_mode & 0700);
    return {};
}

}  // namespace qm
