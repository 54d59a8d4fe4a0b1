#pragma once
// What this machine holds apart from any one game (places/places.h), gathered from the
// application state for the library and save commands.

#include "common/executor.h"
#include "places/places.h"

#include <filesystem>
#include <vector>

namespace qm {

class DownloadQueue;
struct AppState;

// Where downloads are written: a folder-kind entry's root is the game's own folder
// inside the destination; any other entry's root is the destination itself.
Task<std::vector<std::filesystem::path>> download_folders(DownloadQueue& queue);

// Every storage location, every download folder, the home and desktop folders, the data
// folder, the web view's folders, the Wine prefix and the folders of PATH.
Task<places::Machine> machine_places(AppState& state);

}  // namespace qm
