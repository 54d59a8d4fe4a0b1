#include "lib/places.h"

#include "install/storage.h"
#include "lib/setup.h"
#include "lib/state.h"
#include "platform/folders.h"
#include "platform/wine.h"

#include <cstdlib>

namespace qm {

namespace {

// The desktop's state folder where it is set elsewhere than ~/.local/state: $XDG_STATE_HOME
// when it is an absolute path.
std::optional<std::filesystem::path> state_home()
{
    const char* set = std::getenv("XDG_STATE_HOME");
    if (!set || *set != '/') return std::nullopt;
    return std::filesystem::path(set);
}

}  // namespace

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

namespace {

// The web view keeps the page's storage and cache under the desktop's own folders, in
// folders of the client's that hold nothing else: those are guarded whole.
std::vector<std::filesystem::path> web_view_client_folders()
{
    auto web_view = platform::web_view_folders();
    if (!web_view) return {};
    return {web_view->data.parent_path(), web_view->cache.parent_path()};
}

}  // namespace

Task<GuardedPlaces> guarded_places(AppState& state)
{
    GuardedPlaces places;
    {
        auto settings = co_await state.settings.read();
        places.library_folders = library_roots(*settings);
    }
    if (state.downloads) places.download_folders = co_await download_folders(*state.downloads);
    places.home = platform::profile_dir();
    places.config_home = platform::roaming_app_data_dir();
    places.data_home = platform::local_app_data_dir();
    places.cache_home = platform::cache_dir();
    places.state_home = state_home();
    places.documents = platform::documents_dir();
    places.data_dir = state.data_dir;
    places.client_folders = web_view_client_folders();
    places.wine_prefix = platform::wine_prefix(state.data_dir);
    places.wine_prefix_is_clients = *places.wine_prefix == platform::client_wine_prefix(state.data_dir);
    co_return places;
}

}  // namespace qm
