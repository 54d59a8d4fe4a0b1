// The entry point: builds the shell with its plugins, the set-up hook and the
// command handler, and hands the main thread to the shell's event loop.

#include "lib/commands.h"
#include "lib/configuration.h"
#include "lib/setup.h"
#include "platform/shell/shell.h"
#include "platform/shell/timeline.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    qm::shell::timeline::mark("process-start");
    // The state the set-up hook builds; commands reach it through the handler.
    auto state = std::make_shared<std::shared_ptr<qm::AppState>>();
    auto events = std::make_shared<std::shared_ptr<qm::shell::EventSink>>();

    qm::shell::Builder builder;
    builder.plugin(qm::shell::Plugin::Opener)
        .plugin(qm::shell::Plugin::Dialogs)
        .plugin(qm::shell::Plugin::KeyValue)
        .plugin(qm::shell::Plugin::SelfUpdate)
        .setup([state, events](const std::shared_ptr<qm::shell::AppHandle>& app) {
            *events = app;
            *state = qm::setup_state(app);
        })
        .invoke_handler([state, events](qm::shell::CommandCall& call) {
            return qm::dispatch_command(call, *state, *events);
        });

    auto config = configuration_on_large_stack();
    auto app = builder.build(std::move(config));
    if (!app.ok()) fatal("error while running Quellmoor: " + app.error().message());
    (*app)->run();
}
