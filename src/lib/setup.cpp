#include "lib/setup.h"

#include "api/session.h"
#include "common/files.h"
#include "common/state_file.h"
#include "download/engine/runner.h"
#include "install/staging.h"
#include "launcher/resume.h"
#include "platform/credentials.h"
#include "platform/folders.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// A file that cannot be read or is refused gives the defaults; normalisation still
// applies to an accepted one, but the file is left as it is.
Settings load_settings(StateFiles& files, const fs::path& data_dir)
{
    auto read = [](std::string_view text) -> std::optional<Settings> {
        auto settings = read_settings_text(text);
        if (!settings.ok()) return std::nullopt;
        return std::move(settings).value();
    };
    auto settings = files.load(data_dir / "settings.json", read);
    return settings ? normalize_settings(std::move(*settings)) : default_settings();
}

QueueContents load_queue(StateFiles& files, const fs::path& queue_path)
{
    // A queue of another version is refused as well: the next save would replace it.
    auto read = [](std::string_view bytes) -> std::optional<PersistedQueue> {
        auto file = read_persisted_queue(bytes);
        if (!file.ok() || file->version != 1) return std::nullopt;
        return std::move(file).value();
    };
    auto file = files.load(queue_path, read);
    return file ? queue_as_loaded(std::move(file->entries)) : QueueContents{};
}

InstalledGames load_registry(StateFiles& files, const fs::path& registry_path)
{
    auto read = [](std::string_view text) -> std::optional<InstalledGames> {
        auto games = read_installed_games(text);
        if (!games.ok()) return std::nullopt;
        return std::move(games).value();
    };
    return files.load(registry_path, read).value_or(InstalledGames{});
}

// What an unpack or a save restore that a kill cut short left beside its place. The notes
// are listed now, before any command can start a new staging folder; the folders, which may
// hold a whole game, are removed on the blocking pool while start-up goes on.
void clear_leftover_staging(const fs::path& data_dir)
{
    auto notes = leftover_staging_notes(staging_notes_dir(data_dir));
    if (notes.empty()) return;
    asio::post(Executor::global().blocking_pool(), [notes = std::move(notes)] { remove_leftover_staging(notes); });
}

}  // namespace

fs::path resolve_data_dir()
{
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) return ".";
    return *roaming / platform::kAppIdentifier;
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
    // A state file kept aside by a run that a kill cut short is made whole in its copy
    // before the loaders look: nothing moves in the data folder before start-up has read it.
    (void)settle_noted_moves(data_dir, [](std::string_view) { return true; });
    clear_leftover_staging(data_dir);
    // A kill between an atomic write's temporary file and its rename leaves that file behind;
    // nothing writes these before start-up has read them (the queue clears its own at its
    // first save).
    remove_atomic_write_leftovers(data_dir / "settings.json");
    remove_atomic_write_leftovers(data_dir / "installed.json");
    remove_atomic_write_leftovers(data_dir / places::kApprovalsFile);

    std::optional<StoredSession> stored = restore_stored_session();

    auto files = std::make_shared<StateFiles>();
    Settings settings = load_settings(*files, data_dir);

    auto session = std::make_shared<SessionLock>(std::move(stored));
    ClientSource client_source = make_client_source(session);

    fs::path queue_path = data_dir / "download-queue.json";
    auto downloads = std::make_shared<DownloadQueue>(queue_path, std::move(client_source), load_queue(*files, queue_path));
    downloads->files = files;
    set_download_limits(*downloads, settings.download_concurrency, settings.verify_downloads);

    if (runner == RunnerStart::now) start_queue_runner(downloads, events);

    auto offline_cache_dir = std::make_shared<const fs::path>(data_dir / "offline" / "responses");
    (void)create_dirs(*offline_cache_dir);

    fs::path registry_path = data_dir / "installed.json";
    auto registry = std::make_shared<RegistryStore>(registry_path, load_registry(*files, registry_path));
    registry->files = files;

    auto launcher = std::make_shared<LauncherState>();
    // A game an earlier client started may still run.
    resume_kept_runs(ResumeEnv{data_dir, session, launcher, events, platform::processes(), steady_watch_clock(),
                               watch_timings(), files});
    auto approvals = places::Approvals::load(data_dir, files);

    // Whoever holds the state runs the program; when the last holder lets go (the shell at
    // its end, a test at its end) the download runner is asked to stop with it.
    return std::shared_ptr<AppState>(new AppState(data_dir, std::move(session), std::move(downloads), std::move(registry),
                                                  std::move(launcher), make_shared_flag(false), make_shared_flag(false),
                                                  make_shared_flag(true), std::move(offline_cache_dir), std::move(settings),
                                                  std::move(approvals), std::move(files)),
                                     [](AppState* state) {
                                         state->downloads->stop_runner();
                                         delete state;
                                     });
}

}  // namespace qm
