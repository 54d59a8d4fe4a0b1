#pragma once
// How a game's file runs on this machine: a Windows program (one that starts with "MZ")
// through Wine in the client's prefix, anything else as it is.

#include "common/result.h"
#include "platform/game.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct GameProgram {
    platform::ProcessSpec spec;  // the working folder is set by the launch
    platform::GameStop stop;
    // A Windows program's prefix, to be set up before the first start.
    std::optional<std::filesystem::path> wine_prefix;
};

// `wine <exe> <args...>` with WINEPREFIX for a Windows program, `<exe> <args...>`
// otherwise, each with the client's desktop openings (platform/desktop_bridge.h). Without
// Wine a Windows program fails with the sentence that says so. A Windows program is asked
// to close through the windows of its processes.
Result<GameProgram> plan_game_program(const std::filesystem::path& executable, std::vector<std::string> args,
                                      const std::filesystem::path& data_dir);

// An archive's ZIP entries carry no Unix modes: gives a native program (ELF, or a script
// with "#!") its owner's execute bit when it lacks it, only when the file lies inside
// the game's folder. Failures are left for the start to report.
void allow_execution(const std::filesystem::path& executable, const std::filesystem::path& install_path);

}  // namespace qm
