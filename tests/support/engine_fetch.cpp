// Downloads one game with the real queue runner and transfer engine, without the
// window: the child the crash test kills, and our side of the download benchmark
// (bench/download.sh).
//
//   engine_fetch [--startup] [--deadline SECONDS] SERVER_URL MEMBER_TOKEN GAME_ID LIBRARY_DIR STATE_DIR [CONCURRENCY]
//
// The queue lives in STATE_DIR/download-queue.json. When that file holds the game,
// the entry is loaded as start-up loads it (an interrupted download is queued again and
// continues from its journal); otherwise the game is queued as start_download does.
// With --startup (test builds) STATE_DIR is the application data folder and the real
// set-up hook builds the state and starts the runner, with the sign-in in a memory
// credential store. Prints one JSON line when the entry ends and leaves once the queue
// file holds that end, as the window does when it closes; exit status 0 only when it
// completed. With --deadline (the benchmark's) an entry that has not ended SECONDS after
// the start ends the program with the line {"status":"timed out"} and status 1, so a
// download that hangs cannot hold up whoever waits for it.
#include "api/client.h"
#include "api/session.h"
#include "common/files.h"
#include "lib/setup.h"
#include "platform/credentials.h"
#include "settings/settings.h"
#include "download/commands.h"
#include "download/engine/runner.h"
#include "download/queue.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

using namespace qm;

namespace {

using Clock = std::chrono::steady_clock;

// When the program gives up, if it does.
struct Deadline {
    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> at;

    void check() const
    {
        if (!at || Clock::now() < *at) return;
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::cout << nlohmann::json{{"status", "timed out"}, {"error", "the download had not ended by the deadline"},
                                    {"seconds", seconds}}
                         .dump()
                  << std::endl;
        // The runner and its tasks are still at work: leave without unwinding them.
        std::_Exit(1);
    }
};

template <class T>
T wait_for(Task<T> task, const Deadline& deadline)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(Executor::global().get(), [promise, task = std::move(task)]() mutable -> Task<void> {
        promise->set_value(co_await std::move(task));
    }, asio::detached);
    while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) deadline.check();
    return future.get();
}

QueueContents load_queue(const fs::path& path)
{
    auto bytes = read_file(path);
    if (!bytes.ok()) return {};
    auto persisted = read_persisted_queue(*bytes);
    if (!persisted.ok() || persisted->version != 1) return {};
    return queue_as_loaded(std::move(persisted->entries));
}

// The application state as the program builds it at start, signed in as the member.
// It is held to the end, as the shell holds it: letting go of it stops the runner.
std::shared_ptr<AppState> state_from_startup(const std::string& url, const std::string& token,
                                                  const fs::path& library, const fs::path& data, std::uint64_t k)
{
    ::setenv("QUELLMOOR_TEST_SERVER_URL", url.c_str(), 1);
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    store->put(api::credential_entry(),
               api::write_stored_session(StoredSession{api::normalize_server_url(url), token, "member", "user", std::nullopt}));
    platform::set_credential_store(store);
    Settings settings = default_settings();
    settings.install_dir = library;
    settings.download_concurrency = k;
    if (auto text = write_settings_file(settings); text.ok()) (void)write_file_atomic(data / "settings.json", *text);
    return setup_state_in(data);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* self = argv[0];
    bool startup = false;
    Deadline deadline;
    for (; argc > 1 && std::string(argv[1]).starts_with("--"); --argc, ++argv) {
        std::string flag = argv[1];
        if (flag == "--startup") {
            startup = true;
        } else if (flag == "--deadline" && argc > 2) {
            deadline.at = deadline.start + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(std::strtod(argv[2], nullptr)));
            --argc;
            ++argv;
        } else {
            argc = 0;
            break;
        }
    }
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s [--startup] [--deadline SECONDS] SERVER_URL MEMBER_TOKEN GAME_ID LIBRARY_DIR STATE_DIR [CONCURRENCY]\n",
                     self);
        return 2;
    }
    std::string url = argv[1], token = argv[2], game = argv[3];
    fs::path library = argv[4], state = argv[5];
    std::uint64_t k = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 8;
    (void)create_dirs(state);

    std::shared_ptr<AppState> app;
    std::shared_ptr<DownloadQueue> queue;
    ClientSource source;
    if (startup) {
        app = state_from_startup(url, token, library, state, k);
        queue = app->downloads;
        source = queue->client_source;
    } else {
        source = [url, token]() -> Task<Result<ApiClient>> { co_return ApiClient::create(url, token); };
        queue = std::make_shared<DownloadQueue>(state / "download-queue.json", source, load_queue(state / "download-queue.json"));
        set_download_limits(*queue, k, true);
        spawn_queue_runner(nullptr, queue);
    }
    bool known = queue->lock_blocking()->entries.count(game) > 0;
    if (!known) {
        InstallDirSource install = [library]() -> Task<fs::path> { co_return library; };
        auto queued = wait_for(start_download(*queue, game, std::nullopt, source, install), deadline);
        if (!queued.ok()) {
            std::cout << nlohmann::json{{"status", "not queued"}, {"error", queued.error().message()}}.dump() << std::endl;
            return 1;
        }
    }

    int status = 1;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        deadline.check();
        auto q = queue->lock_blocking();
        QueueSlot* slot = find_queue_slot(*q, game);
        if (!slot) return 1;
        if (is_in_progress(slot->entry.status) || q->active) continue;
        const QueueEntry& e = slot->entry;
        double seconds = std::chrono::duration<double>(Clock::now() - deadline.start).count();
        std::cout << nlohmann::json{{"status", download_status_name(e.status)},
                                    {"error", e.error ? nlohmann::json(*e.error) : nlohmann::json(nullptr)},
                                    {"destination", e.destination},
                                    {"seconds", seconds}}
                         .dump()
                  << std::endl;
        status = e.status == DownloadStatus::Completed ? 0 : 1;
        break;
    }
    // The runner may still be writing the end it has just made into the queue file.
    persist_queue_before_exit(queue, std::chrono::seconds(60));
    // The runner and its tasks keep running: leave without unwinding them.
    std::_Exit(status);
}
