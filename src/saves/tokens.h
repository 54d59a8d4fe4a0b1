#pragma once
// The folders a game's path templates name ({documents}, {appdata}, …), answered for one
// game. A Windows program runs in the Wine prefix and keeps its saves there; a native
// program uses the desktop's own folders. The launcher asks the same question, so the
// place a game writes its saves and the place we look for them cannot drift apart.

#include <filesystem>
#include <optional>
#include <string>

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
};

// The table for a game of that kind. `data_dir` places the default Wine prefix.
//   windows: drive_c/users/<user> of the prefix, its AppData/Roaming, AppData/Local,
//            Documents and Saved Games; drive_c/users/Public, drive_c/ProgramData and
//            drive_c/windows for the three system folders.
//   native:  the home folder, the XDG configuration and data folders, the XDG documents
//            folder, home/"Saved Games", and $PUBLIC, $ProgramData, $windir when set.
SaveTokens save_tokens(GameKind kind, const fs::path& data_dir);

// The table for the game whose main executable this is (none: a native game).
SaveTokens save_tokens_for_game(const std::optional<fs::path>& executable, const fs::path& data_dir);

}  // namespace qm::saves
