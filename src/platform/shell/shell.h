#pragma once
// The desktop shell: one frameless window with a web view showing the embedded
// front end, the command bridge between the page and the back end, and events back.
// GTK and WebKit stay inside the shell's sources.

#include "common/result.h"
#include "platform/shell/config.h"
#include "platform/shell/events.h"
#include "platform/shell/reply.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::shell {

enum class Plugin {
    Opener,   // links that leave the window; open_url and reveal_item_in_dir
    Dialogs,  // native alert, confirm and file pickers
};

// What the set-up hook and the commands get of the running shell; every call is thread-safe.
// emit and emit_record send `payload` as `event` to every window once the page has said it is
// ready; events sent before then are kept and delivered in order. minimize_window and
// present_window ignore a label that names no window.
class AppHandle : public EventSink, public WindowControl, public WebViewData {
public:
    virtual const AppConfiguration& config() const = 0;
    // Shows the window labelled `label` again, restored and raised.
    virtual void present_window(const std::string& label) = 0;
};

// Answers true when it took the call; false leaves the call to the shell, which
// answers "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall&)>;
using SetupHook = std::function<void(const std::shared_ptr<AppHandle>&)>;

class App {
public:
    virtual ~App() = default;
    // Creates the window, runs the set-up hook and then the event loop; returns once the
    // window is closed, which a TERM, INT or HUP signal to the process also does. The
    // caller then ends the process without unwinding (_exit): the executor's threads may
    // still be running.
    virtual void run() = 0;
};

class Builder {
public:
    Builder& plugin(Plugin p);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);
    // Fails with the shell's description when the toolkit cannot start (no display).
    // Call it before any other thread starts: it sets the web engine's environment.
    Result<std::unique_ptr<App>> build(AppConfiguration config);

private:
    std::vector<Plugin> m_plugins;
    SetupHook m_setup;
    CommandHandler m_handler;
};

namespace detail {
// Runs `fn` on the main thread: at once when called from inside the main loop, otherwise
// queued to that loop (also before it has started). Safe from any thread.
void run_on_main(std::function<void()> fn);
}  // namespace detail

}  // namespace qm::shell
