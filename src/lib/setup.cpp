#include "lib/setup.h"

#include "api/session.h"
#include "common/files.h"
#include "download/engine/runner.h"
#include "platform/credentials.h"
#include "platform/folders.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppIdentifier = "io.quellmoor.desktop";

// A file that cannot be read or is refused gives the defaults; normalisation still
// applies to an accepted one, but the file is left as it is.
Settings load_settings(const fs::path& data_dir)
{
    auto text = read_file(data_dir / "settings.json");
    if (!text.ok()) return default_settings();
    auto read = read_settings_text(*text);
    if (!read.ok()) return default_settings();
    return normalize_settings(std::move(read).value());
}

QueueContents load_queue(const fs::path& queue_path)
{
    QueueContents contents;
    auto bytes = read_file(queue_path);
    if (!bytes.ok()) return contents;
    auto file = read_persisted_queue(*bytes);
    if (!file.ok() || file->version != 1) return contents;
    for (auto& stored : file->entries) {
        QueueEntry entry = entry_as_loaded(std::move(stored));
        // A file naming one game twice puts the id twice into the order; the map keeps the later entry.
        contents.order.push_back(entry.game_id);
        auto snapshot = share_snapshot(new_download_snapshot(entry));
        std::string id = entry.game_id;
        insert_queue_slot(contents.entries, id, new_queue_slot(std::move(entry), std::move(snapshot)));
    }
    return contents;
}

InstalledGames load_registry(const fs::path& registry_path)
{
    auto text = read_file(registry_path);
    if (!text.ok()) return {};
    auto games = read_installed_games(*text);
    if (!games.ok()) return {};
    return std::move(games).value();
}

SharedBool shared_bool(bool value)
{
    return std::make_shared<std::atomic<bool>>(value);
}

}  // namespace

fs::path resolve_data_dir()
{
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) return ".";
    return *roaming / kAppIdentifier;
}

std::optional<StoredSession> restore_stored_session()
{
    return api::restore_stored_session(*platform::credential_store());
}

ClientSource make_client_source(std::shared_ptr<SessionLock> session)
{
    // Each call sees the sign-in as it is now, so a runner started signed out picks up
    // a later sign-in.
    return [session]() { return api::client_from_session(*session); };
}

void start_queue_runner(const std::shared_ptr<DownloadQueue>& queue, const std::shared_ptr<shell::EventSink>& events)
{
    if (queue->runner_started.exchange(true)) return;
    spawn_queue_runner(events, queue);
}

std::shared_ptr<AppState> setup_state(std::shared_ptr<shell::EventSink> events)
{
    return setup_state_in(resolve_data_dir(), std::move(events));
}

std::shared_ptr<AppState> setup_state_in(const fs::path& data_dir, std::shared_ptr<shell::EventSink> events,
                                         RunnerStart runner)
{
    (void)create_private_dirs(data_dir);

    std::optional<StoredSession> stored = restore_stored_session();

    Settings settings = load_settings(data_dir);

    auto session = std::make_shared<SessionLock>(std::move(stored));
    ClientSource client_source = make_client_source(session);

    fs::path queue_path = data_dir / "download-queue.json";
    auto downloads = std::make_shared<DownloadQueue>(queue_path, std::move(client_source), load_queue(queue_path));
    set_download_limits(*downloads, settings.download_concurrency, settings.verify_downloads);

    if (runner == RunnerStart::now) start_queue_runner(downloads, events);

    auto offline_cache_dir = std::make_shared<const fs::path>(data_dir / "offline" / "responses");
    (void)create_dirs(*offline_cache_dir);

    fs::path registry_path = data_dir / "installed.json";
    auto registry = std::make_shared<RegistryStore>(registry_path, load_registry(registry_path));

    auto launcher = std::make_shared<LauncherState>();

    // Whoever holds the state runs the program; when the last holder lets go (the shell at
    // its end, a test at its end) the download runner is asked to stop with it.
    return std::shared_ptr<AppState>(new AppState(data_dir, std::move(session), std::move(downloads), std::move(registry),
                                                  std::move(launcher), shared_bool(false), shared_bool(false),
                                                  shared_bool(true), std::move(offline_cache_dir), std::move(settings)),
                                     [](AppState* state) {
                                         state->downloads->stop_runner();
                                         delete state;
                                     });
}

}  // namespace qm
