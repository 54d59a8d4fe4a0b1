#include "install/staging.h"

#include "common/files.h"
#include "common/system_path.h"
#include "install/library.h"
#include "install/zip_output.h"
#include "platform/trust.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qm {

namespace {

constexpr std::size_t kSuffixLength = 16;
constexpr std::string_view kNoteExtension = ".note";

bool is_hex_suffix(std::string_view s)
{
    if (s.size() != kSuffixLength) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The folder's last name is one that only a staging folder gets.
bool has_staging_mark(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    if (name.size() <= kSuffixLength) return false;
    const std::string_view head(name.data(), name.size() - kSuffixLength);
    if (!is_hex_suffix(std::string_view(name).substr(head.size()))) return false;
    const std::string_view restore(kRestoreStagingMark);
    return head == kUnpackStagingPrefix ||
           (head.size() >= restore.size() && head.substr(head.size() - restore.size()) == restore);
}

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Finishes the moves noted beside a staging folder that concern it: an unpack's moves name
// the folder itself; a save restore's also the save folder ("Slot 1" of "Slot 1" and the
// mark) and the names that begin with it and a dot (its backup, an older backup).
std::error_code settle_moves_beside(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    std::string save = name;
    const std::string_view restore(kRestoreStagingMark);
    const std::size_t head = name.size() - kSuffixLength;
    if (head >= restore.size() && std::string_view(name).substr(head - restore.size(), restore.size()) == restore)
        save = name.substr(0, head - restore.size());
    const bool of_a_restore = save != name;
    auto concerns = [&](std::string_view first) {
        return first == name || (of_a_restore && !save.empty() && moved_by_a_restore_of(first, save));
    };
    SettledMoves settled = settle_noted_moves(folder.parent_path(), concerns);
    if (settled.error || !of_a_restore || settled.finished.empty()) return settled.error;
    // The restore's moves are made: the backup they made keeps the save before it whole,
    // and what it put out of the way goes, as the restore itself would have done.
    const std::string backup = save + std::string(kBackupMark);
    struct stat st {};
    if (::lstat((folder.parent_path() / backup).c_str(), &st) != 0) return {};
    for (const auto& older : older_backups(folder.parent_path(), backup))
        if (remove_tree(folder.parent_path() / older)) break;
    return {};
}

AppError os_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

Fd open_folder(int at, const char* name)
{
    int fd;
    do fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

enum class Kind { none, folder, link, other };

Kind kind_at(int folder, const std::string& name, int& err)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno == ENOENT ? 0 : errno;
        return Kind::none;
    }
    err = 0;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    if (S_ISLNK(st.st_mode)) return Kind::link;
    return Kind::other;
}

// Each entry of a staged folder with what stands under its name in the target folder.
struct Meeting {
    std::string name;
    Kind staged;
    Kind there;
};

Result<std::vector<Meeting>> meetings(int from, int to)
{
    std::vector<std::string> names;
    if (std::error_code listed = names_in_folder(from, names)) return AppError::file(listed);
    std::vector<Meeting> out;
    out.reserve(names.size());
    for (auto& name : names) {
        int err = 0;
        Kind staged = kind_at(from, name, err);
        if (err) return os_error(err);
        Kind there = kind_at(to, name, err);
        if (err) return os_error(err);
        out.push_back({std::move(name), staged, there});
    }
    return out;
}

// The folder of that name on both sides, for a folder that meets a folder.
Result<std::pair<Fd, Fd>> open_both(int from, int to, const std::string& name)
{
    Fd inner_from = open_folder(from, name.c_str());
    Fd inner_to = open_folder(to, name.c_str());
    if (inner_from.get() < 0 || inner_to.get() < 0) return os_error(errno);
    return std::pair<Fd, Fd>(std::move(inner_from), std::move(inner_to));
}

// Whether the staged tree can go into the target without a file and a folder meeting.
Result<void> check_merge(int from, int to, const fs::path& target)
{
    QM_TRY(auto entries, meetings(from, to));
    for (const auto& [name, staged, there] : entries) {
        if (there == Kind::none) continue;
        if (staged == Kind::folder) {
            if (there == Kind::link) continue;
            if (there != Kind::folder) return os_error(ENOTDIR);  // a file where the package has a folder
            QM_TRY(auto inner, open_both(from, to, name));
            QM_TRY_VOID(check_merge(inner.first.get(), inner.second.get(), target / name));
        } else if (there == Kind::folder) {
            return AppError::message("Could not create " + (target / name).string() + ": " +
                                     describe_os_error(std::error_code(EISDIR, std::system_category())));
        }
    }
    return {};
}

}  // namespace

bool moved_by_a_restore_of(std::string_view name, std::string_view save)
{
    return name == save || (name.size() > save.size() && name.starts_with(save) && name[save.size()] == '.');
}

std::vector<std::string> older_backups(const fs::path& folder, const std::string& backup)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() == backup.size() + kOlderBackupMark.size() + 16 && name.starts_with(backup) &&
            std::string_view(name).substr(backup.size(), kOlderBackupMark.size()) == kOlderBackupMark &&
            name.find_first_not_of("0123456789abcdef", backup.size() + kOlderBackupMark.size()) == std::string::npos)
            found.push_back(std::move(name));
    }
    return found;
}

bool may_move_staged_into(const fs::path& target, uid_t member)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return true;
    return platform::is_members_own_folder(target, member);
}

Result<void> move_staged_into(const fs::path& staging, const fs::path& target, uid_t member)
{
    const fs::path library = target.parent_path();
    Fd parent(::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return os_error(errno);
    const std::string name = target.filename().string();
    const std::string staged = staging.filename().string();
    // An earlier install into the folder that a kill cut short is made whole first.
    SettledMoves settled = settle_noted_moves(library, [&name](std::string_view first) { return first == name; });
    if (settled.error) return AppError::file(settled.error);
    // Never over what stands there: that is judged below, by what opening it finds.
    MovesMade whole = move_noted(library, {{staged, name}});
    if (!whole.error) return {};
    if (whole.error != std::errc::file_exists || whole.left_noted) return AppError::file(whole.error);
    Fd to(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.get() < 0 && errno != ELOOP && errno != ENOTDIR) return os_error(errno);
    if (to.get() < 0 || !platform::is_members_own_folder(to.get(), member))
        return AppError::message("Cannot install into a folder that is not yours alone: " + target.string());
    Fd from(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) return os_error(errno);
    QM_TRY_VOID(check_merge(from.get(), to.get(), target));
    MovesMade merged = move_noted(library, {{staged, name, MoveInto::folder}});
    if (merged.error) return AppError::file(merged.error);
    return {};
}

fs::path staging_notes_dir(const fs::path& data_dir)
{
    if (data_dir.empty()) return {};
    return data_dir / "staging";
}

Result<StagingFolder> StagingFolder::make(const fs::path& parent, const std::string& name_start,
                                          const fs::path& notes_dir)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[kSuffixLength + 1];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        fs::path folder = parent / (name_start + suffix);
        // The note goes first, so that no moment exists in which the folder is there and
        // unnamed. A note that cannot be written costs only its clean-up after a kill: the
        // folder is still a staging folder, hidden or marked by its name.
        fs::path note;
        if (!notes_dir.empty() && create_dirs(notes_dir).ok()) {
            note = notes_dir / (std::string(suffix) + std::string(kNoteExtension));
            if (!write_file_atomic(note, folder.native()).ok()) note.clear();
        }
        if (::mkdir(folder.c_str(), 0777) == 0) return StagingFolder(std::move(folder), std::move(note));
        int err = errno;
        if (!note.empty()) ::unlink(note.c_str());
        if (err != EEXIST) return AppError::file(std::error_code(err, std::system_category()));
    }
    return AppError::file(std::error_code(EEXIST, std::system_category()));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : m_path(std::move(other.m_path)), m_note(std::exchange(other.m_note, {}))
{
}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept
{
    if (this != &other) {
        if (!m_note.empty()) ::unlink(m_note.c_str());
        m_path = std::move(other.m_path);
        m_note = std::exchange(other.m_note, {});
    }
    return *this;
}

StagingFolder::~StagingFolder()
{
    if (!m_note.empty()) ::unlink(m_note.c_str());
}

std::vector<fs::path> leftover_staging_notes(const fs::path& notes_dir)
{
    std::vector<fs::path> notes;
    if (notes_dir.empty()) return notes;
    std::error_code ec;
    for (fs::directory_iterator it(notes_dir, ec), end; !ec && it != end; it.increment(ec)) notes.push_back(it->path());
    return notes;
}

std::size_t remove_leftover_staging(const std::vector<fs::path>& notes)
{
    std::size_t removed = 0;
    for (const auto& note : notes) {
        // Whatever else lies there (a note's temporary file cut short) is an earlier run's too.
        if (ends_with(note.native(), kNoteExtension)) {
            auto text = read_file(note);
            auto folder = text.ok() ? path_from_text(*text) : Result<fs::path>(std::move(text).error());
            if (folder.ok() && has_staging_mark(*folder)) {
                if (settle_moves_beside(*folder)) continue;  // the next start tries again
                struct stat st {};
                bool there = ::lstat(folder->c_str(), &st) == 0;
                // A folder that would not go keeps its note: the next start tries again.
                if (remove_tree(*folder)) continue;
                if (there) ++removed;
            }
        }
        ::unlink(note.c_str());
    }
    return removed;
}

}  // namespace qm
