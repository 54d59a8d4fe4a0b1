#pragma once
// Finding games already on the disk: each root folder and each of its direct sub-folders
// that holds a Windows executable within three levels is a candidate. Scans only read
// the disk and touch no shared state; every call blocks, so callers run it on the
// blocking pool.

#include "common/json.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct ScanCandidate {
    std::filesystem::path path;  // a root as given, or a root joined with an entry's name
    std::string name;            // the last component as display text
    std::uint64_t size_bytes = 0;
    std::optional<std::filesystem::path> executable;  // find_main_executable with `name` as the title
    std::uint64_t executable_count = 0;               // "*.exe" files within three levels; at least 1

    bool operator==(const ScanCandidate&) const = default;
};

struct ScanRootReport {
    std::filesystem::path path;  // as given
    bool exists = false;         // a folder, links followed
    std::uint64_t found = 0;     // this root's own candidates, before repeats across roots are dropped

    bool operator==(const ScanRootReport&) const = default;
};

struct ImportScanResult {
    std::vector<ScanRootReport> roots;
    std::vector<ScanCandidate> candidates;
};

// The folder as a candidate, or none: a folder without a name (a root), or without any
// "*.exe" file within three levels (links inside not followed, the folder itself is).
std::optional<ScanCandidate> evaluate_folder(const std::filesystem::path& folder);

// Every root that is a folder, then its direct sub-folders (links followed) except
// dot-folders and the system's own ("Windows", "Program Files", "node_modules" and the
// like, in any letter case), each evaluated; a path met again (path equality) is dropped.
// A root that is one of `libraries` (path equality) is never a candidate itself, only its
// sub-folders are. Sorted by lower-cased name, equal names in the order found.
std::vector<ScanCandidate> scan_roots(const std::vector<std::filesystem::path>& roots,
                                      const std::vector<std::filesystem::path>& libraries = {});

// What a scan tells while it runs: the folder it is about to walk (a root, or a direct
// sub-folder of one) and how many such folders it has reached, that one included.
using ScanProgress = std::function<void(const std::filesystem::path& folder, std::uint64_t folders)>;

// scan_roots for each root alone, a report per root, then all candidates with repeats
// dropped and sorted as above. `progress`, when given, is called on the scan's thread
// before each folder that it names is walked.
ImportScanResult scan_for_import(const std::vector<std::filesystem::path>& roots, const ScanProgress& progress = {},
                                 const std::vector<std::filesystem::path>& libraries = {});

// The answers' JSON forms. A path or executable that is not valid UTF-8 fails the whole
// answer with "path contains invalid UTF-8 characters".
Result<ordered_json> scan_candidates_json(const std::vector<ScanCandidate>& candidates);
Result<ordered_json> import_scan_json(const ImportScanResult& result);

}  // namespace qm
