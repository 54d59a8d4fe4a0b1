#include "lib/places.h"

#include "install/storage.h"
#include "lib/state.h"
#include "platform/folders.h"

namespace qm {

Task<std::vector<std::filesystem::path>> download_folders(DownloadQueue& queue)
{
    std::vector<std::filesystem::path> folders;
    auto contents = co_await queue.lock();
    for (const auto& [id, slot] : contents->entries) {
        const QueueEntry& e = slot.entry;
        folders.push_back(e.kind == "folder" ? e.root.parent_path() : e.root);
    }
    co_return folders;
}

Task<GuardedPlaces> guarded_places(AppState& state)
{
    GuardedPlaces places;
    {
        auto settings = co_await state.settings.read();
        places.library_folders = library_roots(*settings);
    }
    if (state.downloads) places.download_folders = co_await download_folders(*state.downloads);
    places.home = platform::profile_dir();
    co_return places;
}

}  // namespace qm
