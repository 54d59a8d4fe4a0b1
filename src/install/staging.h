#pragma once
// Folders that are filled beside the place they are meant for and moved into it only when
// whole: an unpacked package, a restored save. While such a folder exists, a note in the
// data folder names it, so that one a kill left behind is found and removed at the next
// start without searching the disk for it.

#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace qm {

namespace fs = std::filesystem;

// The mark in the name of every staging folder of an unpack: ".quellmoor-unpack-" and 16
// hexadecimal digits (a dot-folder, which the scans pass over); a save restore's staging
// folder is the save folder's name, ".quellmoor-restore-" and 16 digits.
inline constexpr const char* kUnpackStagingPrefix = ".quellmoor-unpack-";
inline constexpr const char* kRestoreStagingMark = ".quellmoor-restore-";

// Whether `name`, beside a save folder named `save`, is one that a restore of it moves:
// the save folder itself, or one whose name begins with it and a dot (its backup, an
// older backup, the restore's staging folder).
bool moved_by_a_restore_of(std::string_view name, std::string_view save);

// A save folder's backup is its name and kBackupMark; an older backup that a restore put
// out of the way until the save it keeps is whole is the backup's name, kOlderBackupMark
// and 16 hexadecimal digits.
inline constexpr std::string_view kBackupMark = ".quellmoor-backup";
inline constexpr std::string_view kOlderBackupMark = ".old-";
// The older backups of the backup named `backup` in `folder`.
std::vector<std::string> older_backups(const fs::path& folder, const std::string& backup);

// Where the notes are kept: the data folder's "staging". Empty when `data_dir` is: such
// staging folders are not noted.
fs::path staging_notes_dir(const fs::path& data_dir);

// A new, empty staging folder, its note written and flushed before the folder is made.
// Letting go of it removes the note; the folder itself is the owner's to move into place
// or remove first.
class StagingFolder {
public:
    // `parent`/`name_start` followed by 16 random hexadecimal digits.
    static Result<StagingFolder> make(const fs::path& parent, const std::string& name_start, const fs::path& notes_dir);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&& other) noexcept;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    const fs::path& path() const { return m_path; }
    // Lets go of the folder and leaves its note, so that the next start still finds it:
    // for moves out of the folder that stopped part-way (move_noted) and need what it holds.
    void keep_note() { m_note.clear(); }

private:
    StagingFolder(fs::path path, fs::path note) : m_path(std::move(path)), m_note(std::move(note)) {}
    fs::path m_path;
    fs::path m_note;  // empty: not noted
};

// Whether staged files may go to `target`: nothing stands there (the move makes the
// folder), or a folder of the member's own (platform::is_members_own_folder: a real
// folder, not a link, that `member` owns and no other user may write). Anyone else who
// can change the folder could swap the program the member later runs, and a link would
// take the files wherever it points. A question the file system does not answer is
// left to the move, which looks again.
bool may_move_staged_into(const fs::path& target, uid_t member);

// The staged files take their place in `target`, a folder beside `staging`: the whole
// folder at once when nothing stands there, else entry by entry into the folder there, as
// unpacking into it would have: files of the same names are replaced (a link in their
// place is replaced, not written through), every other file stays. Either move is noted
// (move_noted), so one that a kill cut short is finished by the next start or by the next
// move into `target`, which finishes it first. What stands there is judged as
// may_move_staged_into does, on what the move opens, so whatever took its place since
// the caller asked is refused too ("Cannot install into a folder that is not yours
// alone: " and the folder). A file where the staging holds a folder, or a folder where it
// holds a file, refuses before anything is moved, with the error unpacking would have
// given. Blocking; what the staging still holds afterwards is the caller's.
Result<void> move_staged_into(const fs::path& staging, const fs::path& target, uid_t member);

// The notes an earlier run left, listed now: a staging folder made after this call is not
// among them, so removing them later cannot touch it.
std::vector<fs::path> leftover_staging_notes(const fs::path& notes_dir);

// Removes each noted folder whose name still carries a staging mark (nothing else, whatever
// a damaged note says), never following a link, then the note. The moves noted beside it
// that concern it (for a save restore's, also the save folder's and its backup's) are
// finished first (settle_noted_moves): what a cut-short move still needs of the folder
// goes where it was going, and once a restore's moves are all made its older backups go,
// the save they were kept for being whole. Blocking; answers how many folders it removed.
std::size_t remove_leftover_staging(const std::vector<fs::path>& notes);

}  // namespace qm
