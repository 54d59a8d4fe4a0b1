#pragma once
// The one application state. The set-up hook builds it; from then on the shell owns it
// until the process ends and every command that needs it receives it.

#include "api/session.h"  // StoredSession and SessionLock
#include "common/shared_flag.h"
#include "common/state_file.h"
#include "common/sync.h"
#include "download/queue.h"
#include "install/registry.h"
#include "install/running.h"
#include "places/approvals.h"
#include "settings/settings.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qm {

// Background tasks keep their own handles to the shared members, so those outlive any
// one command; the settings live in the state itself.
struct AppState {
    AppState(std::filesystem::path data_dir, std::shared_ptr<SessionLock> session,
             std::shared_ptr<DownloadQueue> downloads, std::shared_ptr<RegistryStore> registry,
             std::shared_ptr<LauncherState> launcher, SharedFlag realtime_running, SharedFlag realtime_connected,
             SharedFlag online, std::shared_ptr<const std::filesystem::path> offline_cache_dir, Settings settings,
             std::shared_ptr<places::Approvals> approvals,
             std::shared_ptr<StateFiles> state_files = std::make_shared<StateFiles>())
        : data_dir(std::move(data_dir)),
          session(std::move(session)),
          downloads(std::move(downloads)),
          registry(std::move(registry)),
          launcher(std::move(launcher)),
          realtime_running(std::move(realtime_running)),
          realtime_connected(std::move(realtime_connected)),
          online(std::move(online)),
          offline_cache_dir(std::move(offline_cache_dir)),
          settings(std::move(settings)),
          approvals(std::move(approvals)),
          state_files(std::move(state_files))
    {
    }

    const std::filesystem::path data_dir;
    const std::shared_ptr<SessionLock> session;  // the stored sign-in, or none
    const std::shared_ptr<DownloadQueue> downloads;
    const std::shared_ptr<RegistryStore> registry;
    const std::shared_ptr<LauncherState> launcher;
    const SharedFlag realtime_running;    // false at start
    const SharedFlag realtime_connected;  // false at start
    const SharedFlag online;              // true at start
    const std::shared_ptr<const std::filesystem::path> offline_cache_dir;  // data_dir/offline/responses
    RwLocked<Settings> settings;
    // One update_settings at a time, from the file write to the swap; the settings lock
    // itself is taken only for the swap, so readers never wait for the disk.
    AsyncMutex settings_update;
    // The folders the member allowed, game by game, for its saves and its achievements.
    const std::shared_ptr<places::Approvals> approvals;
    // The state files as start-up found them, shared by the stores that write them.
    const std::shared_ptr<StateFiles> state_files;
};

}  // namespace qm
