#pragma once
// Save archives: the selected save files packed into one ZIP for the server. Entries are
// the files' match paths in byte order, Deflate at level 6, dated 1980-01-01 00:00:00,
// Unix mode 100644, the UTF-8 flag only on names outside ASCII, no extra fields and never
// Zip64. Each file is read once, whole, and compressed ahead of the writer on a few
// threads; the same bytes feed both the archive and the content digest, so the digest
// recorded after an upload describes what was sent.
//
// A rule that names one file packs it as one entry with an empty name: the name is the
// file's match path, and the server reads the save's digest from the entry names, so any
// other name would make its digest and ours differ. A restore takes such an archive as
// the file itself.

#include "common/result.h"
#include "saves/rules.h"
#include "saves/snapshot.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::saves {

struct PackedSave {
    SaveSnapshot snapshot;       // of the files as packed
    std::string archive_sha256;  // of the whole archive file
    std::uint64_t archive_size = 0;
};

// Packs the files the rule's patterns select at the save location (the rule's folder as
// locate_save resolved it) into `archive` (its folder is made, an old file replaced).
// "There is no save data on this machine yet" when the folder is missing or no file is
// selected; File errors for the files; "Could not add a file to the save: " and "Could
// not finish the save archive: " with the ZIP writer's cause. Blocking.
Result<PackedSave> pack_save_task(const SaveRule& rule, const fs::path& save_location, const fs::path& archive);

// The packing itself: `files` in the order given, as entries of a new archive. Answers
// the snapshot of what was packed, with `root` as its root.
Result<SaveSnapshot> write_save_archive(const std::vector<SaveFileEntry>& files, std::string root,
                                        const fs::path& archive);

}  // namespace qm::saves
