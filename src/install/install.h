#pragma once
// Installing a downloaded package: the folder name a title gives, the search for a
// game's main executable, folder sizes, and finish_install itself.

#include "common/executor.h"
#include "common/result.h"
#include "install/registry.h"
#include "places/places.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

// A title as a folder name: '"', '*', '/', ':', '<', '>', '?', '\', '|' and control
// characters below U+0020 become "_", white space is trimmed, then trailing full stops,
// then white space again. Never empty and never "." or "..": a name left with only
// full stops and white space is "Game", so the folder always lies directly inside its
// library folder.
std::string install_folder_name(std::string_view title);

// The game's main executable inside `folder` (down to depth 3), or none: a file named
// "*.exe" whose stem holds none of the installer and tool words; the first whose stem
// matches the title's letters and digits, else the largest, the shallowest on a tie.
std::optional<fs::path> find_main_executable(const fs::path& folder, std::string_view title);

// Whether a file of that name may be a game's main program: "*.exe" in any letter case
// whose stem holds none of the installer and tool words (uninstallers, set-ups,
// redistributables, crash reporters, configuration tools). The one rule behind
// find_main_executable, the scans and the guess whether a game without a registered
// program is a Windows one.
bool is_main_executable_name(std::string_view name);

// The total length of the plain files below `folder`, links not followed; 0 on failure.
std::uint64_t folder_size(const fs::path& folder);

// Creates the folder and its missing parents on the blocking pool; an existing folder
// is success.
Task<std::error_code> create_dir_all_async(fs::path folder);

// The package's name ends in ".zip" in any letter case (after the last dot of its last
// component; a leading dot does not count).
bool is_zip_package_name(const fs::path& downloaded);

struct FinishInstallArgs {
    std::string game_id;
    std::string title;
    fs::path downloaded_path;
};

// Where new games go, for whom, and what the install may not take as a game's folder:
// deleting the game would delete these.
struct InstallPlaces {
    fs::path install_dir;        // the default library folder, parent of new games
    places::Machine guarded;     // its library folders include install_dir
    uid_t member = ::geteuid();  // a folder already at a new game's name is taken only when it is theirs alone
};

// Unpacks a downloaded package into its own folder in `install_dir` (one it makes, or one
// already there that is the member's alone, no other game's and neither a guarded place
// nor holding one; else "Title (2)", …), or registers a download that is not a ZIP
// package where it lies, deletes the package, finds the executable, measures the folder
// and records the game. A library, package or folder that another user could change
// (platform/trust.h) is refused with the text that names it. A game registered with an
// existing folder is answered at once.
Task<Result<InstalledGame>> finish_install(RegistryStore& registry, InstallPlaces places, FinishInstallArgs args);

namespace detail {
// A file find_main_executable may choose, as its walk meets it.
struct ExecutableCandidate {
    fs::path path;
    std::uint64_t size = 0;           // the entry's own length, as the listing gives it
    int depth = 0;                    // 1 directly in the folder, 3 at most
    std::optional<std::string> stem;  // none when not valid text
};
// The candidate a file of that name is ("*.exe" in any letter case, its stem holding
// none of the installer and tool words), or none. Whether it is a file is the caller's test.
std::optional<ExecutableCandidate> executable_candidate(const fs::path& path, std::string_view name,
                                                        std::uint64_t size, int depth);
// find_main_executable's choice among candidates in walk order.
std::optional<fs::path> choose_main_executable(std::vector<ExecutableCandidate> candidates, std::string_view title);
}  // namespace detail

}  // namespace qm
