#pragma once
// The folders the library commands keep apart from any one game's folder, gathered from
// the application state.

#include "common/executor.h"
#include "install/library.h"

#include <filesystem>
#include <vector>

namespace qm {

class DownloadQueue;
struct AppState;

// Where downloads are written: a folder-kind entry's root is the game's own folder
// inside the destination; any other entry's root is the destination itself.
Task<std::vector<std::filesystem::path>> download_folders(DownloadQueue& queue);

// Every storage location, every download folder, the home and desktop folders, the data
// folder, the web view's folders and the Wine prefix.
Task<GuardedPlaces> guarded_places(AppState& state);

}  // namespace qm
