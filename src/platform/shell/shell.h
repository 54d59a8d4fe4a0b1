#pragma once
// The desktop shell: one frameless window with a web view showing the embedded
// front end, the command bridge between the page and the back end, and events back.
// GTK and WebKit stay inside shell.cpp.

#include "common/result.h"
#include "platform/shell/config.h"
#include "platform/shell/events.h"
#include "platform/shell/reply.h"

#include <functional>
#include <memory>
#include <string>

namespace qm::shell {

enum class Plugin {
    Opener,      // links that leave the window; open_url and reveal_item_in_dir
    Dialogs,     // native alert, confirm and file pickers
    KeyValue,    // registered; neither end uses it
    SelfUpdate,  // registered; neither end uses it
};

class App;

// What the set-up hook and the commands get of the running shell.
class AppHandle : public EventSink, public WindowControl {
public:
    // Sends `payload` as `event` to every window, once the page has said it is ready;
    // events sent before then are kept and delivered in order.
    void emit(std::string_view event, const nlohmann::json& payload) override;
    void emit_record(std::string_view event, const nlohmann::ordered_json& payload) override;
    const AppConfiguration& config() const;
    // Minimises the window labelled `label` (thread-safe; no-op for unknown labels).
    void minimize_window(const std::string& label) override;
    // Shows the window labelled `label` again, restored and raised (thread-safe; no-op for
    // unknown labels).
    void present_window(const std::string& label);

private:
    friend class App;
    friend class Builder;
    explicit AppHandle(App* app) : m_app(app) {}
    App* m_app;
};

// Answers true when it took the call; false leaves the call to the shell, which
// answers "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall&)>;
using SetupHook = std::function<void(const std::shared_ptr<AppHandle>&)>;

class Builder {
public:
    Builder& plugin(Plugin p);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);
    // Fails with the shell's description when the toolkit cannot start (no display).
    Result<std::unique_ptr<App>> build(AppConfiguration config);

private:
    std::vector<Plugin> m_plugins;
    SetupHook m_setup;
    CommandHandler m_handler;
};

class App {
public:
    ~App();
    // Creates the window, runs the set-up hook and then the event loop; ends the
    // process when the window is closed.
    [[noreturn]] void run();

    struct Impl;

private:
    friend class Builder;
    friend class AppHandle;
    App() = default;
    std::unique_ptr<Impl> m_impl;
};

namespace detail {
// Runs `fn` on the main thread: at once when called from inside the main loop, otherwise
// queued to that loop (also before it has started). Safe from any thread.
void run_on_main(std::function<void()> fn);
}  // namespace detail

}  // namespace qm::shell
