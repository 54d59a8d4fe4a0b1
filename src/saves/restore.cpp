#include "saves/restore.h"

#include "common/files.h"
#include "install/extract.h"
#include "install/library.h"
#include "install/staging.h"
#include "install/zip_entry_reader.h"
#include "install/zip_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::saves {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

AppError os_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

bool exists_here(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A regular file itself, not a link to one.
bool is_regular_here(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new, empty folder `parent`/`stem` followed by a random suffix, made with the
// permissions an ordinary folder gets.
Result<fs::path> unique_sibling(const fs::path& parent, const std::string& stem)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        fs::path candidate = parent / (stem + suffix);
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
}

// Never through a link: a backup that was a link is removed as the link.
void remove_quietly(const fs::path& p)
{
    (void)remove_tree(p);
}

// A save archive is read as a package is: its directory by a ZipReader, its entries by the
// extraction's ZipEntryReader, so that both are held to the same checks.
struct SaveArchive {
    ZipReader directory;
    ZipEntryReader entries;
};

// The entry the archive's reader has open into the file `target`.
Result<void> write_entry(ZipEntryReader& entry, const fs::path& target, std::vector<std::byte>& buffer)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    for (;;) {
        auto got = entry.read(buffer);
        if (!got.ok()) {
            ::close(fd);
            return AppError::file(got.error().detail());
        }
        if (*got == 0) break;
        if (auto w = write_all(fd, reinterpret_cast<const char*>(buffer.data()), *got); !w.ok()) {
            ::close(fd);
            return w;
        }
    }
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

Result<SaveArchive> open_archive(const fs::path& archive)
{
    QM_TRY(ZipReader reader, ZipReader::open_file(archive));
    if (auto dir = reader.read_directory(true); !dir.ok())
        return AppError::message("Could not read the save archive: " + dir.error().detail());
    QM_TRY(ZipEntryReader entries, ZipEntryReader::open_file(archive));
    return SaveArchive{std::move(reader), std::move(entries)};
}

// A rule that names one file is packed as a single entry named by that file's match
// path, which is empty (the server reads the save's digest from the names, so the name
// must stay what the digest used): such an archive is the file itself.
bool holds_one_file(const ZipReader& reader)
{
    if (reader.entry_count() != 1) return false;
    auto entry = reader.entry(0);
    return entry.ok() && entry->name.empty() && !entry->name_has_nul && !entry->is_dir;
}

// Opens entry `i` in the archive's entry reader.
Result<ZipEntry> open_checked_entry(SaveArchive& archive, std::uint64_t i)
{
    auto entry = archive.directory.entry(i);
    if (!entry.ok()) return AppError::message("Could not read a save entry: " + entry.error().detail());
    auto place = archive.directory.entry_place(*entry);
    if (!place.ok()) return AppError::message("Could not read a save entry: " + place.error().detail());
    if (auto opened = archive.entries.open_entry(*place, i); !opened.ok())
        return AppError::message("Could not read a save entry: " + opened.error().detail());
    return entry;
}

// Every entry of the archive into `folder`, in the archive's order.
Result<void> unpack(SaveArchive& archive, const fs::path& folder)
{
    std::vector<std::byte> buffer(kBufferSize);
    for (std::uint64_t i = 0; i < archive.directory.entry_count(); ++i) {
        QM_TRY(ZipEntry info, open_checked_entry(archive, i));
        auto parts = detail::safe_entry_components(info.name, info.name_has_nul);
        if (!parts) continue;
        fs::path target = folder;
        for (const auto& part : *parts) target /= part;
        std::error_code ec;
        if (info.is_dir) {
            fs::create_directories(target, ec);
            if (ec) return AppError::file(ec);
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return AppError::file(ec);
        QM_TRY_VOID(write_entry(archive.entries, target, buffer));
    }
    return {};
}

// The archive's one entry into the file `target`.
Result<void> unpack_one_file(SaveArchive& archive, const fs::path& target)
{
    std::vector<std::byte> buffer(kBufferSize);
    QM_TRY_VOID(open_checked_entry(archive, 0));
    return write_entry(archive.entries, target, buffer);
}

// Gives what stands at `from` the free name `to`. A plain rename would do on most drives,
// but FAT through FUSE empties a folder renamed that way; the one move of the project
// knows each drive's way.
int move_to_free_name(const fs::path& from, const fs::path& to)
{
    return move_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()).value();
}

// The staging folder (or file) takes the save folder's (or file's) place; what was there,
// when there was something, becomes the backup. Every step that fails puts back what the steps before it moved.
Result<void> swap_in(const fs::path& staging, const fs::path& save)
{
    if (!exists_here(save)) {
        if (int err = move_to_free_name(staging, save)) return os_error(err);
        return {};
    }
    fs::path backup = backup_path_for(save);
    std::optional<fs::path> old_backup_holder;
    if (exists_here(backup)) {
        QM_TRY(fs::path holder, unique_sibling(backup.parent_path(), backup.filename().string() + ".old-"));
        if (int err = move_to_free_name(backup, holder / "backup")) {
            remove_quietly(holder);
            return os_error(err);
        }
        old_backup_holder = holder;
    }
    auto put_back_old_backup = [&] {
        if (!old_backup_holder) return;
        if (move_to_free_name(*old_backup_holder / "backup", backup) == 0) remove_quietly(*old_backup_holder);
    };
    // A file replaced by a file keeps its name throughout: the backup becomes a second
    // name of the old file and the staging file is renamed over it, so a crash leaves
    // the old file or the new one there, never none.
    const bool linked = is_regular_here(save) && is_regular_here(staging) && ::link(save.c_str(), backup.c_str()) == 0;
    if (!linked) {
        if (int err = move_to_free_name(save, backup)) {
            put_back_old_backup();
            return os_error(err);
        }
    }
    const int err = linked ? (::rename(staging.c_str(), save.c_str()) == 0 ? 0 : errno) : move_to_free_name(staging, save);
    if (err) {
        if (linked ? ::unlink(backup.c_str()) == 0 : move_to_free_name(backup, save) == 0) put_back_old_backup();
        return os_error(err);
    }
    if (old_backup_holder) remove_quietly(*old_backup_holder);
    return {};
}

}  // namespace

fs::path backup_path_for(const fs::path& save_dir)
{
    fs::path p = save_dir.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return p / "save.quellmoor-backup";
    return p.parent_path() / (name + ".quellmoor-backup");
}

Result<void> restore_save_task(const fs::path& save_dir, const fs::path& archive, const SavePlaces& places)
{
    // Judged once what will stand there is known: a folder a file may not be is never, not
    // merely not allowed yet.
    QM_TRY(SaveArchive opened, open_archive(archive));
    const bool one_file = holds_one_file(opened.directory);
    QM_TRY_VOID(check_save_location(save_dir, places, one_file ? places::Shape::file : places::Shape::as_found));
    const fs::path save = places::lexical_path(save_dir);
    const fs::path parent = save.parent_path();
    QM_TRY_VOID(create_dirs(parent));
    // Noted in the data folder while it exists, so that one a kill leaves is removed at the
    // next start. A rule's one file is staged inside it under its own name.
    QM_TRY(StagingFolder staged, StagingFolder::make(parent, save.filename().string() + kRestoreStagingMark,
                                                     staging_notes_dir(places.guarded.data_dir.value_or(fs::path{}))));
    const fs::path staging = one_file ? staged.path() / save.filename() : staged.path();
    auto done = one_file ? unpack_one_file(opened, staging) : unpack(opened, staging);
    if (done.ok()) done = swap_in(staging, save);
    // A staged file has left its folder, which goes too.
    if (!done.ok() || one_file) remove_quietly(staged.path());
    return done;
}

}  // namespace qm::saves
