// The entry point: builds the shell with its plugins, the set-up hook and the
// command handler, and hands the main thread to the shell's event loop.

#include "download/queue.h"
#include "lib/commands.h"
#include "lib/configuration.h"
#include "lib/setup.h"
#include "lib/single_instance.h"
#include "platform/shell/shell.h"
#include "platform/shell/timeline.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Runs make_app_configuration on a thread with an 8 MiB stack and waits for it.
qm::shell::AppConfiguration configuration_on_large_stack()
{
    struct Job {
        std::optional<qm::shell::AppConfiguration> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            static_cast<Job*>(p)->result = qm::make_app_configuration();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + " (os error " +
              std::to_string(rc) + ")");
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace

int main()
{
    // Before any thread starts: glibc gives each thread that allocates an arena of its own
    // (up to eight per core), and each keeps what its thread freed. The client's threads
    // mostly wait, so two arenas serve them without contention (unpacking on eight
    // workers is no slower) and the client stays about 4.5 MB smaller.
    mallopt(M_ARENA_MAX, 2);
    qm::shell::timeline::mark("process-start");
    // One client per data folder: a second start shows the first one's window and ends
    // before it has a window, a queue or a runner of its own.
    const std::filesystem::path data_dir = qm::resolve_data_dir();
    (void)qm::create_private_dirs(data_dir);
    const qm::DataFolderLock folder_lock = qm::DataFolderLock::take(data_dir);  // held until the process ends
    if (folder_lock.state() == qm::DataFolderLock::State::held_by_another) {
        (void)qm::ask_running_client_to_show(data_dir);
        std::fprintf(stderr, "quellmoor: Quellmoor is already running.\n");
        return 0;
    }
    const bool holds_folder = folder_lock.state() == qm::DataFolderLock::State::held;

    // The state the set-up hook builds; commands reach it through the handler.
    auto state = std::make_shared<std::shared_ptr<qm::AppState>>();
    auto events = std::make_shared<std::shared_ptr<qm::shell::EventSink>>();
    auto window = std::make_shared<qm::WindowHandles>();
    auto show_requests = std::make_shared<std::shared_ptr<void>>();

    qm::shell::Builder builder;
    builder.plugin(qm::shell::Plugin::Opener)
        .plugin(qm::shell::Plugin::Dialogs)
        .setup([state, events, window, show_requests, data_dir, holds_folder](const std::shared_ptr<qm::shell::AppHandle>& app) {
            *events = app;
            *window = {app, app};
            *state = qm::setup_state_in(data_dir, app);
            if (holds_folder) {
                auto show = [app] { app->present_window(app->config().window.label); };
                *show_requests = qm::serve_show_requests(data_dir, std::move(show));
            }
        })
        .invoke_handler([state, events, window](qm::shell::CommandCall& call) {
            return qm::dispatch_command(call, *state, *events, *window);
        });

    auto config = configuration_on_large_stack();
    auto app = builder.build(std::move(config));
    if (!app.ok()) fatal("error while running Quellmoor: " + app.error().message());
    (*app)->run();
    // The window is closed. Every change is saved as it is made, but a save of the download
    // queue may still be on its way to the disk (the runner's end of an entry, say): the
    // file is to hold the queue as it is now.
    if (*state && (*state)->downloads) qm::persist_queue_before_exit((*state)->downloads, std::chrono::seconds(10));
    // Skip destructors that would race the executor's threads.
    std::fflush(nullptr);
    _exit(0);
}
