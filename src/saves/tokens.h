#pragma once
// The folders a game's path templates name ({documents}, {appdata}, …), answered for one
// game. A Windows program runs in the Wine prefix and keeps its saves there; a native
// program uses the desktop's own folders. The launcher asks the same question, so the
// place a game writes its saves and the place we look for them cannot drift apart.

#include "common/executor.h"
#include "common/result.h"
#include "install/registry.h"
#include "install/running.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::saves {

namespace fs = std::filesystem;

enum class GameKind { native, windows };

// Windows when the executable begins with the "MZ" header; native without one.
GameKind game_kind(const std::optional<fs::path>& executable);

// The values of the token table; none where the machine cannot supply one, which leaves
// the token in the expanded text.
struct SaveTokens {
    std::optional<std::string> userprofile;
    std::optional<std::string> appdata;
    std::optional<std::string> localappdata;
    std::optional<std::string> documents;
    std::optional<std::string> savedgames;
    std::optional<std::string> public_dir;
    std::optional<std::string> programdata;
    std::optional<std::string> windir;
    // A Windows game's prefix: its saves written with drive C: ("C:/Games/x") lie in its
    // drive_c folder. None for a native game, whose paths are no Windows paths.
    std::optional<fs::path> wine_prefix;
};

// An expanded path of a Windows game on drive C:, as the game finds it in its prefix;
// any other path as it is. Expansion calls it last.
std::string on_windows_drive(std::string path, const SaveTokens& tokens);

// The save folder a template names (expand_path_template), refusing a Windows game's
// path on a drive other than C:, which the game does not have on this computer.
Result<std::string> expand_save_location(std::string_view path_template, std::string_view install_folder,
                                         const SaveTokens& tokens);

// The table for a game of that kind. `data_dir` places the default Wine prefix.
//   windows: drive_c/users/<user> of the prefix, its AppData/Roaming, AppData/Local,
//            Documents and Saved Games; drive_c/users/Public, drive_c/ProgramData and
//            drive_c/windows for the three system folders; the prefix for drive C:.
//            Each name is the entry on disk that Wine opens for it, letter case aside
//            (a profile made as drive_c/USERS/ROOT is found), as "C:" paths are.
//   native:  the home folder, the XDG configuration and data folders, the XDG documents
//            folder, home/"Saved Games", and $PUBLIC, $ProgramData, $windir when set.
SaveTokens save_tokens(GameKind kind, const fs::path& data_dir);

// The table for the game whose main executable this is (none: a native game).
SaveTokens save_tokens_for_game(const std::optional<fs::path>& executable, const fs::path& data_dir);

// How the launcher ran the game at its latest launch in this run, or none before one (or
// without a launcher).
Task<std::optional<GameKind>> launched_kind(LauncherState* launcher, std::string game_id);

// The table for an installed game, by the launcher's own decision: the program of its
// latest launch in this run (`launched`) when there was one; else its registered
// executable's header; else (registered without one, so only a rule's program starts it)
// whether its folder holds a Windows program within a few levels. Reads the disk: call
// it from the blocking pool.
SaveTokens save_tokens_for_game(const InstalledGame& game, std::optional<GameKind> launched, const fs::path& data_dir);

}  // namespace qm::saves
