#pragma once
// The running shell, shared by the shell's own sources and seen by nothing outside them:
// the one window with its web view, the page's readiness and the events held for it, and
// the pointer state of the frameless window. Each member function is defined in the file
// named above it. The configuration stays as built; everything else is the main thread's.

#include "platform/shell/assets.h"
#include "platform/shell/shell.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// GTK, WebKit and JavaScriptCore stay opaque here: their headers belong to the sources.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace qm::shell {

// The application origin: the embedded front end, and the only page commands are answered for.
inline constexpr const char* kOrigin = "app://localhost/";

// Runs `job` on a thread of its own (shell.cpp): for work that may wait on the desktop.
void off_main_thread(std::function<void()> job);

struct AppImpl final : App {
    AppConfiguration config;
    std::vector<Plugin> plugins;
    SetupHook setup;
    CommandHandler handler;
    std::unique_ptr<AssetServer> assets;
    std::shared_ptr<AppHandle> handle;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;

    bool page_ready = false;
    std::deque<std::pair<std::string, std::string>> held_events;  // event name, payload JSON
    bool maximized = false;
    long next_listener_id = 1;

    struct Press {
        bool down = false;
        unsigned button = 0;
        double root_x = 0, root_y = 0;
        std::uint32_t time = 0;
    } press;
    bool drag_armed = false;

    bool has(Plugin p) const { return std::find(plugins.begin(), plugins.end(), p) != plugins.end(); }

    // shell.cpp
    void run() override;

    // window.cpp: the web context, its storage, the view and the window around it.
    void create_window();

    // web_data.cpp: what a sign-out makes the web view forget.
    void forget_web_view_data(std::function<void()> done);

    // chrome.cpp: the frameless window's resize edges, title-bar drag, fixed page zoom,
    // maximized state and "window://resized" event.
    void watch_view_chrome();
    void watch_window_chrome();

    // bridge.cpp: the page's scripts, the command bridge and the queue of events.
    void install_scripts();
    void watch_loads();
    void deliver(const std::string& event, const std::string& payload_json);
    void flush_events();
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    // Hands the answer `text` to the relay of the document marked `doc`.
    void send_answer(const std::string& doc, const std::string& text);

    // components.cpp: the shell's own commands ("plugin:<component>|<command>").
    void handle_plugin(const std::string& full, const std::string& component, const std::string& command,
                       const nlohmann::json& args, const Reply& reply);
    void handle_window(const std::string& full, const std::string& command, const Reply& reply);

    // dialogs.cpp. Each open dialog with what answers it as its cancel does: a signal that
    // ends the client answers them so before it closes the window, which GTK would not
    // close under a modal dialog.
    void open_dialog(const nlohmann::json& options, const Reply& reply);
    void message_dialog(const std::string& text, bool confirm, const Reply& reply);
    void cancel_open_dialogs();
    void forget_dialog(void* dialog);
    std::vector<std::pair<void*, std::function<void()>>> open_dialogs;
};

}  // namespace qm::shell
