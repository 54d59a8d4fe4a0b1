#include "common/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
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
        const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) + 1 : buffer.size();
        ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::error_code(errno, std::system_category());
        if (n == 0) return {};
        total += static_cast<std::uint64_t>(n);
        if (total > limit) return std::make_error_code(std::errc::file_too_large);
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

Result<std::string> read_to_end(int fd)
{
    std::string out;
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
    Fd f(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!f) {
        int err = errno;
        if (err == ELOOP) return AppError::file(path.string() + " is not a regular file");
        // What else stands there refuses the open in its own words: a pipe without a
        // reader "No such device or address", a folder "Is a directory".
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return AppError::file(path.string() + " is not a regular file");
        return file_error(err, path);
    }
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
    Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::error_code(errno, std::system_category());
    DIR* listing = ::fdopendir(copy.get());
    if (!listing) return std::error_code(errno, std::system_category());
    copy.release();  // the listing's now
    // The copy shares its position with `folder`, which an earlier listing left at the end.
    ::rewinddir(listing);
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(listing);
    return std::error_code(err, std::system_category());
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

namespace {

#ifdef QUELLMOOR_TESTING
std::mutex g_hook_mutex;
detail::AtomicWriteHook g_hook;
detail::MovePlaceHook g_place_hook;

// What the test's hook answers for this write; a release build has none.
Result<void> ask_hook(const fs::path& path, const fs::path& temporary)
{
    detail::AtomicWriteHook hook;
    {
        std::lock_guard lk(g_hook_mutex);
        hook = g_hook;
    }
    if (!hook) return {};
    return hook(path, temporary);
}

// Whether the test lets a move go on from the place it made.
bool may_use_place()
{
    detail::MovePlaceHook hook;
    {
        std::lock_guard lk(g_hook_mutex);
        hook = g_place_hook;
    }
    return !hook || hook();
}
#else
Result<void> ask_hook(const fs::path&, const fs::path&)
{
    return {};
}

bool may_use_place()
{
    return true;
}
#endif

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
        for (auto& b : raw) b = static_cast<unsigned char>(rng());
    }
    std::string out;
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
        if (errno != EEXIST || attempt == 8) return errno_error();
    }
}

}  // namespace

#ifdef QUELLMOOR_TESTING
namespace detail {
void set_atomic_write_hook(AtomicWriteHook hook)
{
    std::lock_guard lk(g_hook_mutex);
    g_hook = std::move(hook);
}

void set_move_place_hook(MovePlaceHook hook)
{
    std::lock_guard lk(g_hook_mutex);
    g_place_hook = std::move(hook);
}
}  // namespace detail
#endif

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const TemporaryName& temporary)
{
    fs::path made;
    {
        Fd f;
        QM_TRY(made, create_temporary(path, temporary, f));
        if (auto allowed = ask_hook(path, made); !allowed.ok()) {
            ::unlink(made.c_str());
            return allowed;
        }
        if (auto written = write_all(f.get(), bytes.data(), bytes.size()); !written.ok()) {
            ::unlink(made.c_str());
            return written;
        }
        if (::fsync(f.get()) != 0) {
            auto err = errno_error();
            ::unlink(made.c_str());
            return err;
        }
    }
    if (::rename(made.c_str(), path.c_str()) != 0) {
        auto err = errno_error();
        ::unlink(made.c_str());
        return err;
    }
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
    std::vector<fs::path> found;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_atomic_write_leftover(path, temporary, name)) found.push_back(it->path());
    }
    // unlink removes a file or a link itself, never what a link points at.
    for (const auto& leftover : found) (void)::unlink(leftover.c_str());
}

namespace {

// The time as it goes into a kept file's name: 20260102T030405Z.
std::string utc_stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

namespace {

std::error_code os_code(int err)
{
    return std::error_code(err, std::system_category());
}

// Removes what stands at `name` only while it is still the entry `ours` described: the
// place made for a move, not whatever another user may have swapped in since. Whether it
// went.
bool remove_if_still(int dir, const char* name, const struct stat& ours, int flags)
{
    struct stat now {};
    return ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == ours.st_dev &&
           now.st_ino == ours.st_ino && ::unlinkat(dir, name, flags) == 0;
}

// A keep-aside's place is named by an empty note beside it while the move runs: the place's
// name, kPlaceNote, then its inode and modification time, which tell it from anything that
// takes the name later (the copy moved onto it keeps an inode of its own).
constexpr std::string_view kPlaceNote = ".place-";

std::string place_note(std::string_view place, const struct stat& st)
{
    return std::string(place) + std::string(kPlaceNote) + std::to_string(st.st_ino) + "-" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Whether the folder `inner` is `outer` or lies below it, by the folders above it.
bool folder_within(int inner, const struct stat& outer)
{
    Fd at(::fcntl(inner, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; at && depth < 4096; ++depth) {
        struct stat here {}, above {};
        if (::fstat(at.get(), &here) != 0) return false;
        if (here.st_dev == outer.st_dev && here.st_ino == outer.st_ino) return true;
        Fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up || ::fstat(up.get(), &above) != 0) return false;
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the top
        at = std::move(up);
    }
    return false;
}

// Moves what the folder `from` holds into the empty folder `to`, entry by entry and each
// never over anything: a folder as one made under its name there, what it holds moved
// after it, and then removed.
std::error_code move_entries(int from, int to)
{
    std::vector<std::string> names;
    if (auto listed = names_in_folder(from, names)) return listed;
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_code(errno);
        if (!S_ISDIR(st.st_mode)) {
            if (auto moved = move_without_replacing(from, name.c_str(), to, name.c_str())) return moved;
            continue;
        }
        if (::mkdirat(to, name.c_str(), 0700) != 0) return os_code(errno);
        Fd inner_from(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Fd inner_to(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner_from || !inner_to) return os_code(errno);
        if (auto moved = move_entries(inner_from.get(), inner_to.get())) return moved;
        if (::unlinkat(from, name.c_str(), AT_REMOVEDIR) != 0) return os_code(errno);
    }
    return {};
}

// A folder moved into the place made for it by what it holds, where the file system
// refuses to rename a folder onto another: FAT through FUSE does, and renames a folder to
// a free name only by losing what it holds. A kill half-way leaves some entries in the
// place and the rest where they were, never one of them in neither.
std::error_code move_into_place(int from_dir, const char* from, int to_dir, const char* to, const struct stat& place)
{
    Fd from_fd(::openat(from_dir, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd to_fd(::openat(to_dir, to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat source {}, there {};
    if (!from_fd || ::fstat(from_fd.get(), &source) != 0) return os_code(errno);
    if (!to_fd || ::fstat(to_fd.get(), &there) != 0 || there.st_dev != place.st_dev || there.st_ino != place.st_ino)
        return os_code(EEXIST);  // something else took the place since it was made
    if (folder_within(to_fd.get(), source)) {
        remove_if_still(to_dir, to, place, AT_REMOVEDIR);
        return os_code(EINVAL);  // into itself, as a rename answers
    }
    if (auto moved = move_entries(from_fd.get(), to_fd.get())) return moved;
    if (::unlinkat(from_dir, from, AT_REMOVEDIR) != 0) return os_code(errno);
    return {};
}

// The rename onto the place made for it; where the file system refuses it for a folder,
// the folder moves in by what it holds.
std::error_code rename_onto(int from_dir, const char* from, int to_dir, const char* to, const struct stat& place,
                            bool folder)
{
    if (::renameat(from_dir, from, to_dir, to) == 0) return {};
    int err = errno;
    if (err == EPERM && folder) return move_into_place(from_dir, from, to_dir, to, place);
    remove_if_still(to_dir, to, place, folder ? AT_REMOVEDIR : 0);
    // Something else took the place since it was made: it is not this move's to replace.
    if (err == ENOTEMPTY || err == EEXIST || err == ENOTDIR || err == EISDIR) err = EEXIST;
    return os_code(err);
}

// A rename onto an empty place of the right kind that was made for it just now, and that
// nothing but this move can take: mkdir and an exclusive create refuse an existing name,
// and a rename replaces only an empty folder or a file. A kill between the two steps
// leaves that empty place beside what is still where it was; with `noted`, a note beside
// it says it is the move's own until the move is done.
std::error_code rename_onto_a_place_of_its_own(int from_dir, const char* from, int to_dir, const char* to, bool folder,
                                              bool noted)
{
    struct stat place {};
    if (folder) {
        if (::mkdirat(to_dir, to, 0700) != 0) return os_code(errno);
        if (::fstatat(to_dir, to, &place, AT_SYMLINK_NOFOLLOW) != 0) return os_code(errno);
    } else {
        Fd made(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made || ::fstat(made.get(), &place) != 0) return os_code(errno);
    }
    // A place without its note (the note could not be made) is only one a kill leaves for good.
    std::string note;
    if (noted) {
        note = place_note(to, place);
        Fd made(::openat(to_dir, note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made) note.clear();
    }
    if (!may_use_place()) return os_code(ECANCELED);
    std::error_code moved = rename_onto(from_dir, from, to_dir, to, place, folder);
    if (!note.empty()) (void)::unlinkat(to_dir, note.c_str(), 0);
    return moved;
}

std::error_code move_noting_places(int from_dir, const char* from, int to_dir, const char* to, bool noted)
{
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    // EINVAL: a file system that cannot rename without replacing (NTFS and FAT through
    // FUSE); ENOSYS: a kernel without renameat2.
    if (err != EINVAL && err != ENOSYS) return os_code(err);
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_code(errno);
    if (S_ISDIR(st.st_mode)) return rename_onto_a_place_of_its_own(from_dir, from, to_dir, to, true, noted);
    // A file or a link gets its new name as a second link to the same entry, which refuses
    // an existing name as renameat2 would, before the old name goes: a kill in between
    // leaves both names, never neither.
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        if (::unlinkat(from_dir, from, 0) == 0) return {};
        int gone = errno;
        remove_if_still(to_dir, to, st, 0);
        return os_code(gone);
    }
    const int link_err = errno;
    if (link_err == EPERM || link_err == EOPNOTSUPP || link_err == ENOSYS || link_err == EMLINK)
        return rename_onto_a_place_of_its_own(from_dir, from, to_dir, to, false, noted);  // no hard links here (FAT)
    return os_code(link_err);
}

// What keep-asides of `path` that a kill cut short left beside it: each place that its note
// still describes goes while it is empty, and the note with it. A kept copy has no note, an
// empty one included, and a place that something was put into stays.
void remove_places_left_behind(const fs::path& path)
{
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string kept = path.filename().string() + ".corrupt-";
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> notes;  // note, place
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        const auto mark = name.rfind(kPlaceNote);
        if (name.rfind(kept, 0) == 0 && mark != std::string::npos) notes.emplace_back(name, name.substr(0, mark));
    }
    for (const auto& [note, place] : notes) {
        const fs::path at = dir / place;
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0 && place_note(place, st) == note) {
            if (S_ISDIR(st.st_mode)) (void)::rmdir(at.c_str());  // only an empty folder goes
            else if (S_ISREG(st.st_mode) && st.st_size == 0) (void)::unlink(at.c_str());
        }
        const fs::path note_path = dir / note;
        if (::lstat(note_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) (void)::unlink(note_path.c_str());
    }
}

}  // namespace

std::error_code move_without_replacing(int from_dir, const char* from, int to_dir, const char* to)
{
    return move_noting_places(from_dir, from, to_dir, to, false);
}

Result<fs::path> keep_aside(const fs::path& path)
{
    remove_places_left_behind(path);
    const std::string base = path.native() + ".corrupt-" + utc_stamp();
    std::string kept = base;
    std::error_code moved;
    for (int n = 2; n < 100; ++n) {
        // Never over something kept before.
        moved = move_noting_places(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), true);
        if (!moved) return fs::path(kept);
        if (moved != std::errc::file_exists) break;
        kept = base + "-" + std::to_string(n);
    }
    return AppError::file(moved);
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
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (d && ::fstat(d.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(d.get(), st.st_mode & 0700);
    return {};
}

}  // namespace qm
