/*
 * Gathers the library roots, the download destinations and the platform's folders into one
 * places::Machine, as a snapshot: later changes to the settings or the queue do not reach it.
 */
#include "lib/machine_places.h"

#include "install/storage.h"
#include "lib/setup.h"
#include "lib/state.h"
#include "platform/folders.h"
#include "platform/wine.h"

namespace qm {

Task<std::vector<std::filesystem::path>> download_folders(DownloadQueue& queue)
{
    std::vector<std::filesystem::path> folders;
    auto contents = co_await queue.lock();
    for (const auto& [id, slot] : contents->entries) {
        const QueueEntry& e = slot.entry;
        // An entry of kind "folder" with root /games/Foo gives /games, and one of another kind
        // with root /games gives /games as well, so the list can hold duplicates.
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

Task<places::Machine> machine_places(AppState& state)
{
    places::Machine machine;
    {
        // The inner block drops the settings guard before the queue lock is awaited, so this
        // function never holds both at once.
        auto settings = co_await state.settings.read();
        machine.library_folders = library_roots(*settings);
    }
    if (state.downloads) machine.download_folders = co_await download_folders(*state.downloads);
    machine.home = platform::profile_dir();
    machine.config_home = platform::roaming_app_data_dir();
    machine.data_home = platform::local_app_data_dir();
    machine.cache_home = platform::cache_dir();
    machine.state_home = platform::state_dir();
    machine.documents = platform::documents_dir();
    machine.data_dir = state.data_dir;
    machine.client_folders = web_view_client_folders();
    machine.wine_prefix = platform::wine_prefix(state.data_dir);
    // Dereferences the prefix stored just above, so these two lines must keep their order.
    machine.wine_prefix_is_clients = platform::is_client_wine_prefix(*machine.wine_prefix, state.data_dir);
    machine.command_folders = platform::command_folders();
    co_return machine;
}

}  // namespace qm
