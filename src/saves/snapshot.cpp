/*
 * Lists the files a save rule selects and reduces them to one snapshot: count, total size, SHA-256
 * and newest write time. Walk collects the entries depth first, the sort gives them a fixed order,
 * and SaveDigest is then fed each file's path followed by its contents. That order is part of the
 * hash, so the same files digested in another sequence give another digest. For each file
 * begin_file must come before its add_contents calls, and finish comes once at the end.
 */
#include "saves/snapshot.h"

#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::saves {

namespace {

constexpr std::size_t kReadPiece = 65536;

SystemTime write_time(const struct stat& st)
{
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The path globs and the digest see: valid UTF-8 with "/" only, so a file named "a\b" is matched
// as "a/b". The real name stays in full_path, which is what gets opened.
std::string match_path_of(const std::string& relative)
{
    std::string text = utf8_lossy(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Holds references only, so the globs and the output vector must outlive the walk.
struct Walk {
    const std::optional<SaveGlob>& include;
    const std::optional<SaveGlob>& exclude;
    std::vector<SaveFileEntry>& out;

    void take(const fs::path& full, const std::string& relative, const struct stat& st)
    {
        std::string match = match_path_of(relative);
        // Exclude is asked after include and wins: a file both globs match is left out.
        if (include && !include->matches(match)) return;
        if (exclude && exclude->matches(match)) return;
        out.push_back({std::move(match), full, static_cast<std::uint64_t>(st.st_size), write_time(st)});
    }

    // `fd` is an open folder; it is closed here.
    void folder(int fd, const fs::path& full, const std::string& relative)
    {
        // From here the stream owns the descriptor and closedir closes it; only when fdopendir
        // fails is it still ours to close.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        while (dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // Links are not followed, so a symlink is neither a regular file nor a folder below
            // and is skipped. This also keeps a link to a parent folder from looping the walk.
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            fs::path child = full / e->d_name;
            std::string rel = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
            if (S_ISREG(st.st_mode)) {
                take(child, rel, st);
            } else if (S_ISDIR(st.st_mode)) {
                // Opened relative to the parent's descriptor, and O_NOFOLLOW refuses a folder
                // swapped for a link since the fstatat. Each level keeps its descriptor open until
                // its subfolders are done.
                int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) folder(sub, child, rel);
            }
        }
        ::closedir(dir);
    }
};

}  // namespace

std::vector<SaveFileEntry> select_save_files(const fs::path& root, const std::optional<SaveGlob>& include,
                                             const std::optional<SaveGlob>& exclude)
{
    std::vector<SaveFileEntry> out;
    Walk walk{include, exclude, out};
    struct stat link {};
    if (::lstat(root.c_str(), &link) != 0) return out;
    // A root that is itself a file has an empty relative path, so the globs are matched against ""
    // and not against its name.
    if (S_ISREG(link.st_mode)) {
        walk.take(root, "", link);
        return out;
    }
    // A link or junction as the root leads to its folder; to a file it gives nothing.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk.folder(fd, root, "");
    return out;
}

// readdir promises no order, so without this the digest could differ between two looks at an
// unchanged folder.
void sort_save_files(std::vector<SaveFileEntry>& files)
{
    // std::string compares as unsigned bytes.
    std::stable_sort(files.begin(), files.end(),
                     [](const SaveFileEntry& a, const SaveFileEntry& b) { return a.match_path < b.match_path; });
}

// The zero byte ends the path, which cannot contain one: path "ab" with contents "c" hashes
// differently from "a" with "bc". The size added is the one seen during the walk, not the bytes
// read later.
void SaveDigest::begin_file(const SaveFileEntry& file)
{
    m_sha.update(file.match_path);
    m_sha.update("\0", 1);
    ++m_count;
    m_size += file.size;
    m_newest = std::max(m_newest, file.written);
}

// The last field is the newest write time among the files, not the moment the snapshot was taken.
SaveSnapshot SaveDigest::finish(std::string root)
{
    return {std::move(root), m_count, m_size, to_hex(m_sha.finish()), format_rfc3339_millis_z(m_newest)};
}

Result<std::optional<SaveSnapshot>> snapshot_save_folder(const SaveRule& rule, const fs::path& save_location)
{
    std::string root = save_location.string();
    struct stat st {};
    // Follows links, so a missing location and a link leading nowhere both give no snapshot, not
    // an error.
    if (::stat(root.c_str(), &st) != 0) return std::optional<SaveSnapshot>{};
    auto files = select_save_files(root, compile_save_glob(rule.include), compile_save_glob(rule.exclude));
    if (files.empty()) return std::optional<SaveSnapshot>{};
    sort_save_files(files);

    SaveDigest digest;
    std::vector<char> buffer(kReadPiece);
    for (const auto& file : files) {
        digest.begin_file(file);
        // Others may keep writing or deleting the file meanwhile; we read what is there.
        int fd = ::open(file.full_path.c_str(), O_RDONLY | O_CLOEXEC);
        // One file that cannot be opened fails the whole snapshot; skipping it would give a digest
        // that still counts its path and size.
        if (fd < 0) return AppError::file(std::error_code(errno, std::system_category()));
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Kept before close, which may overwrite errno.
                int err = errno;
                ::close(fd);
                return AppError::file(std::error_code(err, std::system_category()));
            }
            if (n == 0) break;
            digest.add_contents(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    return std::optional<SaveSnapshot>(digest.finish(std::move(root)));
}

ordered_json snapshot_json(const SaveSnapshot& s)
{
    // A Linux path may hold any bytes while JSON text must be UTF-8, so the root given here may
    // differ from the real path.
    return ordered_json{{"root", utf8_lossy(s.root)},
                {"fileCount", s.file_count},
                {"sizeBytes", s.size_bytes},
                {"sha256", s.sha256},
                {"capturedAt", s.captured_at}};
}

}  // namespace qm::saves
