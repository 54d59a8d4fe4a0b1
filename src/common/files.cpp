/*
 * Reads, lists, creates and replaces files through POSIX calls, with Fd owning the descriptors
 * opened here. Whole-file reads all run through read_blocks. An atomic write creates a temporary
 * sibling, fills and flushes it, renames it over the target and then flushes the folder; a failure
 * up to the rename unlinks the sibling. Cleanup recognises such siblings by their name pattern, so
 * create_temporary and is_atomic_write_leftover must change together.
 */
#include "common/files.h"

#include "common/test_hook.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {
// Call it straight after the failing call: any later system call, an unlink for instance, may
// overwrite errno.
AppError errno_error()
{
    return AppError::file(std::error_code(errno, std::system_category()));
}

}  // namespace

std::error_code read_blocks(int fd, std::size_t block, const std::function<void(std::string_view)>& take,
                            std::uint64_t limit)
{
    std::string buffer(block, '\0');
    std::uint64_t total = 0;
    for (;;) {
        // One byte past the limit tells a longer file from one of exactly that length.
        const std::uint64_t left = limit - total;
        // With limit 10 and block 4, two full reads leave 2, so the third asks for 3 bytes.
        // Getting 3 makes the total 11 and fails; getting 2 leaves 0, and the next read asks for 1
        // byte to find the end.
        const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) + 1 : buffer.size();
        ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::error_code(errno, std::system_category());
        if (n == 0) return {};
        total += static_cast<std::uint64_t>(n);
        // Checked before take runs, so the block that crosses the limit is dropped whole,
        // including its bytes below the limit.
        if (total > limit) return std::make_error_code(std::errc::file_too_large);
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

Result<std::string> read_to_end(int fd)
{
    std::string out;
    // A failure part-way discards what was gathered; the caller gets the error alone.
    if (auto failed = read_blocks(fd, 65536, [&out](std::string_view bytes) { out.append(bytes); }))
        return AppError::file(failed);
    return out;
}

Result<std::string> read_file(const fs::path& path)
{
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) return errno_error();
    return read_to_end(f.get());
}

Result<Fd> open_regular_file(const fs::path& path, int flags, unsigned mode)
{
    // O_NONBLOCK keeps the open of a pipe from waiting for its other end; it is cleared again
    // below once the file proves regular.
    Fd f(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!f) {
        // Kept because the lstat below may overwrite errno, and file_error needs the cause of the
        // open.
        int err = errno;
        // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link.
        if (err == ELOOP) return AppError::file(path.string() + " is not a regular file");
        // What else stands there refuses the open in its own words: a pipe without a
        // reader "No such device or address", a folder "Is a directory".
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return AppError::file(path.string() + " is not a regular file");
        return file_error(err, path);
    }
    // A folder or a pipe can open successfully for reading, so the type is checked here too, on
    // the descriptor: it describes what was opened even if the path has been replaced since.
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return file_error(errno, path);
    if (!S_ISREG(st.st_mode)) return AppError::file(path.string() + " is not a regular file");
    int status = ::fcntl(f.get(), F_GETFL);
    if (status >= 0) (void)::fcntl(f.get(), F_SETFL, status & ~O_NONBLOCK);
    return f;
}

Result<std::string> read_regular_file(const fs::path& path)
{
    QM_TRY(Fd f, open_regular_file(path, O_RDONLY));
    return read_to_end(f.get());
}

std::error_code names_in_folder(int folder, std::vector<std::string>& names)
{
    // closedir closes the descriptor the listing was made from, so the listing gets a duplicate
    // and the caller's own stays open.
    Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::error_code(errno, std::system_category());
    DIR* listing = ::fdopendir(copy.get());
    if (!listing) return std::error_code(errno, std::system_category());
    copy.release();  // the listing's now
    // The copy shares its position with `folder`, which an earlier listing left at the end.
    ::rewinddir(listing);
    // readdir answers null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved before closedir can change it. Zero becomes an empty error code, meaning success; on
    // failure the names read so far stay in the vector.
    const int err = errno;
    ::closedir(listing);
    return std::error_code(err, std::system_category());
}

Result<void> write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // A write may take fewer bytes than asked: if 4 of 10 go out, the next round starts 4
        // bytes further with 6 left.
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

namespace {

detail::TestHook<Result<void>(const fs::path&, const fs::path&)> g_atomic_write_hook;

std::string random_part()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[kTemporaryRandomLength];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof raw) {
        // No entropy from the kernel: a name still unlikely to be guessed, and O_EXCL
        // makes a guessed one fail rather than be followed.
        static std::atomic<std::uint64_t> counter{0};
        std::mt19937_64 rng(std::random_device{}() ^ counter.fetch_add(1) ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // Replaces all the bytes, those getrandom did deliver included.
        for (auto& b : raw) b = static_cast<unsigned char>(rng());
    }
    std::string out;
    // sizeof counts the closing null, so the divisor is 62: byte 200 gives index 14, the letter
    // "O".
    for (unsigned char b : raw) out.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
    return out;
}

std::string prefix_of(const fs::path& path, const TemporaryName& temporary)
{
    return temporary.prefix.empty() ? path.filename().string() : temporary.prefix;
}

// A new file of its own: O_EXCL never opens what is there already, a link included.
Result<fs::path> create_temporary(const fs::path& path, const TemporaryName& temporary, Fd& f)
{
    const std::string prefix = prefix_of(path, temporary);
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = path.parent_path() / (prefix + "." + random_part() + temporary.suffix);
        f = Fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (f) return candidate;
        // Only a name already taken is worth another try, nine in all; other errors would come
        // back the same way. The failed open leaves f empty, so assigning to it closes nothing and
        // errno survives.
        if (errno != EEXIST || attempt == 8) return errno_error();
    }
}

}  // namespace

#ifdef QUELLMOOR_TESTING
namespace detail {
void set_atomic_write_hook(AtomicWriteHook hook)
{
    g_atomic_write_hook.set(std::move(hook));
}

}  // namespace detail
#endif

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const TemporaryName& temporary)
{
    // Outlives the block below, which closes the descriptor before the rename needs the name.
    fs::path made;
    {
        Fd f;
        QM_TRY(made, create_temporary(path, temporary, f));
        if (auto allowed = g_atomic_write_hook.ask({}, path, made); !allowed.ok()) {
            ::unlink(made.c_str());
            return allowed;
        }
        if (auto written = write_all(f.get(), bytes.data(), bytes.size()); !written.ok()) {
            ::unlink(made.c_str());
            return written;
        }
        // Must come before the rename: otherwise a crash could leave the new name on data that
        // never reached the disk.
        if (::fsync(f.get()) != 0) {
            auto err = errno_error();
            ::unlink(made.c_str());
            return err;
        }
    }
    if (::rename(made.c_str(), path.c_str()) != 0) {
        // Taken before unlink, which may change errno.
        auto err = errno_error();
        ::unlink(made.c_str());
        return err;
    }
    // A bare file name has an empty parent path, which open would refuse; "." stands for the
    // current folder.
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());  // best effort: the data itself is already on disk
    return {};
}

bool is_atomic_write_leftover(const fs::path& path, const TemporaryName& temporary, std::string_view name)
{
    const std::string prefix = prefix_of(path, temporary);
    const std::string& suffix = temporary.suffix;
    if (name == prefix + suffix) return true;
    // For "settings.json" and ".tmp" this is 13 + 1 + 12 + 4 = 30. The exact length also keeps the
    // index and the substr offsets below in range.
    if (name.size() != prefix.size() + 1 + kTemporaryRandomLength + suffix.size()) return false;
    if (name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '.') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    std::string_view random = name.substr(prefix.size() + 1, kTemporaryRandomLength);
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

void remove_atomic_write_leftovers(const fs::path& path, const TemporaryName& temporary)
{
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // Names are collected first, so the folder is not changed while it is being iterated. An
    // iteration error ends the search, and what was found by then is still removed.
    std::vector<fs::path> found;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_atomic_write_leftover(path, temporary, name)) found.push_back(it->path());
    }
    // unlink removes a file or a link itself, never what a link points at.
    for (const auto& leftover : found) (void)::unlink(leftover.c_str());
}

Result<void> create_dirs(const fs::path& path)
{
    // The error-code forms only: a path the system refuses to look at (too long, a folder
    // that may not be searched) is an answer, not an exception through every caller.
    std::error_code ec;
    fs::create_directories(path, ec);
    if (!ec) return {};
    // A separate code, so that the check does not overwrite the error to report. A folder standing
    // there counts as success, even if someone else made it meanwhile.
    std::error_code probe;
    if (fs::is_directory(path, probe)) return {};
    return AppError::file(ec);
}

AppError file_error(int error, const fs::path& path)
{
    return AppError::file(describe_os_error(std::error_code(error, std::system_category())) + ": " + path.string());
}

Result<void> create_private_dirs(const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        // Missing parents get the default permissions; only the last folder is made with 0700.
        if (dir.has_parent_path()) QM_TRY_VOID(create_dirs(dir.parent_path()));
        if (::mkdir(dir.c_str(), 0700) != 0) {
            std::error_code err(errno, std::system_category());
            // mkdir also fails when another process made the folder after the check above; that is
            // no error.
            if (!fs::is_directory(dir, ec)) return AppError::file(err);
        }
    }
    // An earlier version, or a library that made the folder first, left it open to others.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // Working on the descriptor changes the same folder that was examined. Only the owner's bits
    // are kept, never added to: 0755 becomes 0700 and 0550 becomes 0500. A folder of another user
    // is left alone.
    if (d && ::fstat(d.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(d.get(), st.st_mode & 0700);
    return {};
}

}  // namespace qm
