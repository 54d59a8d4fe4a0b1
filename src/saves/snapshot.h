#pragma once
// The fingerprint of a game's save data: which files a rule selects, how many and how
// large, one SHA-256 over their names and contents, and the newest write time.
//
// The digest covers the selected files in byte order of their relative paths, each as
// its path (UTF-8, "/" separators), one byte 0x00 and its contents. A save archive
// computes the same digest over the bytes it packs, so both always describe the same
// files in the same way.

#include "common/json.h"
#include "common/crypto.h"
#include "common/result.h"
#include "common/time.h"
#include "saves/glob.h"
#include "saves/rules.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::saves {

struct SaveFileEntry {
    std::string match_path;  // below the save folder, "/" separators, lossy UTF-8
    fs::path full_path;
    std::uint64_t size = 0;  // from the folder listing
    SystemTime written{};    // from the folder listing
};

struct SaveSnapshot {
    std::string root;  // the save location
    std::uint64_t file_count = 0;
    std::uint64_t size_bytes = 0;
    std::string sha256;       // lower-case hexadecimal
    std::string captured_at;  // newest write time, RFC 3339 with milliseconds and "Z"

    bool operator==(const SaveSnapshot&) const = default;
};

// The regular files below `root` (the root itself when it is one, with the empty text as
// its path) that pass the matchers, in the order the walk met them. Links below the root
// are neither taken nor followed; a root that is a link to a folder is walked. What
// cannot be read is skipped.
std::vector<SaveFileEntry> select_save_files(const fs::path& root, const std::optional<SaveGlob>& include,
                                             const std::optional<SaveGlob>& exclude);

// Byte order of the match paths, a prefix first; stable.
void sort_save_files(std::vector<SaveFileEntry>& files);

// Feeds the digest of a snapshot one file at a time, and gathers its count, size and time.
class SaveDigest {
public:
    // The path part of one file; its contents follow through add_contents.
    void begin_file(const SaveFileEntry& file);
    void add_contents(const void* data, std::size_t size) { m_sha.update(data, size); }
    SaveSnapshot finish(std::string root);

private:
    Sha256 m_sha;
    std::uint64_t m_count = 0;
    std::uint64_t m_size = 0;
    SystemTime m_newest{};  // starts at 1970-01-01
};

// The snapshot of the files the rule's patterns select at the save location (the rule's
// folder as locate_save resolved it), or none when nothing is there or no file is
// selected. Fails with a File error when a selected file cannot be opened or read. Blocking.
Result<std::optional<SaveSnapshot>> snapshot_save_folder(const SaveRule& rule, const fs::path& save_location);

// {root, fileCount, sizeBytes, sha256, capturedAt}; a root that is not UTF-8 is shown lossily.
ordered_json snapshot_json(const SaveSnapshot& snapshot);

}  // namespace qm::saves
