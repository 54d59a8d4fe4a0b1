#pragma once
// One walk of a folder that yields all a scan asks of it: the executables counted within
// three levels, the candidates find_main_executable would weigh, and folder_size's total.
// The scans use it so that a root and its sub-folders are walked once between them, not
// three times each; its figures equal those of the separate routines (tested so).

#include "install/install.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm::detail {

struct FolderSurvey {
    std::uint64_t size = 0;                       // as folder_size counts it
    std::array<std::uint64_t, 4> exe_count{};     // [d]: plain "*.exe" entries at depth d (1..3)
    std::vector<ExecutableCandidate> candidates;  // as find_main_executable meets them, depth <= 3

    std::uint64_t executables() const { return exe_count[1] + exe_count[2] + exe_count[3]; }
};

// Called for each entry directly in the surveyed folder that is a folder, links followed:
// its name, its path, and for a real folder its own survey (already added to the
// parent's); for a link the survey is none, since the walk does not follow it.
using SubFolderHook = std::function<void(const std::string& name, const fs::path& path, const FolderSurvey* own)>;

// Walks `folder` without following links inside it (the folder itself is followed).
// Entries that cannot be read are skipped; a folder that cannot be listed adds nothing.
// `skip_walk` (when given) names direct sub-folders that need not be walked: their
// contents are then left out of the figures, which only a caller that does not use the
// folder's own figures may want.
FolderSurvey survey_folder(const fs::path& folder, const SubFolderHook& hook = {},
                           const std::function<bool(const std::string&)>& skip_walk = {});

}  // namespace qm::detail
