#pragma once
// Restoring a save archive into a save folder without ever losing the only good copy:
// the archive is unpacked into a staging folder beside the save folder, and only when
// every entry is written does the current folder become the backup and the staging
// folder take its place. Where these moves are more than one rename each (a drive that
// moves a folder entry by entry), they are noted beside the save folder before the first
// and the note removed after the last: a restore cut short is finished by the next step
// on that folder (the next restore, or the client's next start), never taken for a whole
// save. The old backup is set aside under a name of its own and removed only once the
// new save is in place. Any failure removes the staging folder and leaves the save folder
// and the old backup as they were.

#include "common/result.h"
#include "saves/location.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace qm::saves {

// The sibling that keeps the previous folder: its last name followed by
// ".quellmoor-backup" ("save" when the path has no last name).
fs::path backup_path_for(const fs::path& save_dir);

// Unpacks `archive` into `save_dir` (a save location as locate_save resolved it) as
// described above, once check_save_location has taken it again; entries whose names would
// leave the folder are skipped. An archive of one entry with an empty name is a rule's one file:
// it is written to a staging file that then takes `save_dir`'s place the same way, the
// file that was there becoming the backup, where a file may stand (check_save_location
// with Shape::file). "Could not read the save archive: " and "Could not read a save
// entry: " with the reader's cause; File errors for the disk. Blocking.
Result<void> restore_save_task(const fs::path& save_dir, const fs::path& archive, const SavePlaces& places);

}  // namespace qm::saves
