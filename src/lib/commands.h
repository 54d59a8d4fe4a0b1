#pragma once
// The command table: the 49 names the page may call, each started as its own task.

#include "common/executor.h"
#include "common/json.h"
#include "platform/shell/events.h"
#include "platform/shell/reply.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct AppState;

// What a command may ask of the window besides events, each handed over as itself, so that
// no sink of another kind (a test's, a wrapper round the shell's) can silently lose it.
// None where there is no window: tests leave out what they do not watch.
struct WindowHandles {
    std::shared_ptr<shell::WindowControl> window;
    std::shared_ptr<shell::WebViewData> web_view;
};

// What one running command sees: its arguments, the state, the event sink and the window.
class CommandContext {
public:
    CommandContext(std::string name, json args, std::shared_ptr<AppState> state,
                   std::shared_ptr<shell::EventSink> events, WindowHandles window = {})
        : m_name(std::move(name)), m_args(std::move(args)), m_state(std::move(state)), m_events(std::move(events)),
          m_window(std::move(window))
    {
    }

    const std::string& name() const { return m_name; }
    AppState& state() const { return *m_state; }
    const std::shared_ptr<AppState>& state_handle() const { return m_state; }
    shell::EventSink& events() const { return *m_events; }
    const std::shared_ptr<shell::EventSink>& events_handle() const { return m_events; }
    // Null where there is no window.
    const std::shared_ptr<shell::WindowControl>& window_control() const { return m_window.window; }
    const std::shared_ptr<shell::WebViewData>& web_view_data() const { return m_window.web_view; }

    // A required argument: missing or of the wrong type refuses the call with the
    // shell's "invalid args" text.
    template <class T>
    Result<T> arg(std::string_view key) const
    {
        const json* v = find(key);
        if (!v) return invalid(key, "missing required key " + std::string(key));
        auto r = json_as<T>(*v, key);
        if (!r.ok()) return invalid(key, r.error().message());
        return r;
    }

    // An optional argument: missing or null is none.
    template <class T>
    Result<std::optional<T>> optional_arg(std::string_view key) const
    {
        const json* v = find(key);
        if (!v || v->is_null()) return std::optional<T>{};
        auto r = json_as<T>(*v, key);
        if (!r.ok()) return invalid(key, r.error().message());
        return std::optional<T>(std::move(r).value());
    }

private:
    const json* find(std::string_view key) const;
    AppError invalid(std::string_view key, const std::string& description) const;

    std::string m_name;
    json m_args;
    std::shared_ptr<AppState> m_state;
    std::shared_ptr<shell::EventSink> m_events;
    WindowHandles m_window;
};

// The command functions live in qm::cmd (lib/cmd_*.h), apart from the module functions
// they call, which often bear the same names (cmd::start_download and qm::start_download).
using CommandFn = Task<Result<ordered_json>> (*)(CommandContext&);

// The command of that exact name, or none.
std::optional<CommandFn> find_command(std::string_view name);

// Takes the call when its name is one of the 49: `client_version` is answered at
// once on the calling thread, every other command starts as a task on the executor.
// Answers false (and leaves the call untouched) for any other name.
bool dispatch_command(shell::CommandCall& call, const std::shared_ptr<AppState>& state,
                      const std::shared_ptr<shell::EventSink>& events, const WindowHandles& window = {});

// The version the build carries (project(VERSION) in CMakeLists.txt).
std::string client_version();

}  // namespace qm
