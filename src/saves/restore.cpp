#include "saves/restore.h"

#include "common/files.h"
#include "install/extract.h"
#include "install/library.h"
#include "install/staging.h"
#include "install/zip_entry_reader.h"
#include "install/zip_reader.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string_view>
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

std::string random_hex()
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

// The staging folder (or file) `staged`, a name in `parent` or in a folder of it, takes
// the place of the save folder (or file) `save`; what was there, when there was something,
// becomes the backup, and an older backup goes once the moves are made. The moves are
// noted (move_noted): a restore that a kill cut short is finished first, by the next
// restore of the save or the next start, so a half-moved save is never taken for a whole
// one and an older backup is removed only when the save that replaces it is whole. A
// failure before anything moved puts back what the moves before it moved; `left_noted`
// says the moves stopped part-way and are left to be finished.
Result<void> swap_in(const fs::path& parent, const std::string& staged, const std::string& save, bool& left_noted)
{
    left_noted = false;
    SettledMoves settled =
        settle_noted_moves(parent, [&save](std::string_view name) { return moved_by_a_restore_of(name, save); });
    if (settled.error) return os_error(settled.error.value());
    const std::string backup = backup_path_for(parent / save).filename().string();
    std::vector<std::string> older = older_backups(parent, backup);
    if (!exists_here(parent / backup) && !older.empty()) {
        // Put out of the way by a restore that got no further: it is the backup still.
        if (MovesMade back = move_noted(parent, {{older.back(), backup}}); back.error) return os_error(back.error.value());
        older.pop_back();
    }
    std::vector<NotedMove> moves;
    std::string aside;
    if (exists_here(parent / save)) {
        if (exists_here(parent / backup)) {
            aside = backup + std::string(kOlderBackupMark) + random_hex();
            moves.push_back({backup, aside});
        }
        moves.push_back({save, backup});
    }
    moves.push_back({staged, save});
    MovesMade made = move_noted(parent, moves);
    if (made.error) {
        left_noted = made.left_noted;
        // Nothing of the failed move was done: what the moves before it moved goes back.
        for (std::size_t i = made.made; !left_noted && i-- > 0;)
            if (move_noted(parent, {{moves[i].to, moves[i].from}}).error) break;
        return os_error(made.error.value());
    }
    // Every backup older than the one just made: the save it keeps is whole.
    if (!aside.empty()) older.push_back(aside);
    for (const auto& name : older) remove_quietly(parent / name);
    return {};
}

}  // namespace

fs::path backup_path_for(const fs::path& save_dir)
{
    fs::path p = save_dir.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return p / ("save" + std::string(kBackupMark));
    return p.parent_path() / (name + std::string(kBackupMark));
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
    bool left_noted = false;
    if (done.ok()) {
        const std::string name = staged.path().filename().string();
        done = swap_in(parent, one_file ? name + "/" + save.filename().string() : name, save.filename().string(), left_noted);
    }
    // Moves that stopped part-way are finished from what the staging folder still holds,
    // at the next restore or the next start: the folder and its note stay.
    if (left_noted) {
        staged.keep_note();
        return done;
    }
    // A staged file has left its folder, which goes too.
    if (!done.ok() || one_file) remove_quietly(staged.path());
    return done;
}

}  // namespace qm::saves
