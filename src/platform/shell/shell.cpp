#include "platform/shell/shell.h"

#include "platform/process.h"
#include "platform/shell/app_impl.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace qm::shell {

namespace detail {

void run_on_main(std::function<void()> fn)
{
    // Only the thread turning the main loop owns the default context, and no other thread
    // ever takes it: g_main_context_invoke would let a worker take it, and run `fn` there,
    // whenever the loop is not running (before gtk_main, while the set-up hook starts
    // background work), and GTK and WebKit belong to the main thread alone.
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace detail

using detail::run_on_main;

// The opener waits for xdg-open's answer, and a path's test may meet a hung mount: neither
// may hold up the main thread, which draws the window and carries every answer.
void off_main_thread(std::function<void()> job)
{
    std::thread(std::move(job)).detach();
}

namespace {

// The running shell outlives every holder of its handle: the process ends after run()
// without destroying it.
class Handle final : public AppHandle {
public:
    explicit Handle(AppImpl* app) : m_app(app) {}

    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        emit_record(event, nlohmann::ordered_json(payload));  // its members stay in byte order
    }

    void emit_record(std::string_view event, const nlohmann::ordered_json& payload) override
    {
        std::string name(event);
        std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        AppImpl* app = m_app;
        run_on_main([app, name = std::move(name), text = std::move(text)] { app->deliver(name, text); });
    }

    const AppConfiguration& config() const override { return m_app->config; }

    void minimize_window(const std::string& label) override
    {
        AppImpl* app = m_app;
        run_on_main([app, label] {
            if (label == app->config.window.label && app->window) gtk_window_iconify(GTK_WINDOW(app->window));
        });
    }

    void present_window(const std::string& label) override
    {
        AppImpl* app = m_app;
        run_on_main([app, label] {
            if (label == app->config.window.label && app->window) gtk_window_present(GTK_WINDOW(app->window));
        });
    }

    void forget_web_view_data(std::function<void()> done) override
    {
        AppImpl* app = m_app;
        run_on_main([app, done = std::move(done)]() mutable { app->forget_web_view_data(std::move(done)); });
    }

private:
    AppImpl* m_app;
};

}  // namespace

// ---- Builder ------------------------------------------------------------------

Builder& Builder::plugin(Plugin p)
{
    m_plugins.push_back(p);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler)
{
    m_handler = std::move(handler);
    return *this;
}

namespace {

// JavaScriptCore reads its options from the environment of each process as it starts, and
// WebKit's processes inherit the client's: so this is set before the toolkit starts and
// while the client still has its one thread. By generations, the collector frees young
// objects often and old ones only once they have piled up to several times its young
// allowance. The page's screens and answers live for seconds, long enough to be old when
// they are dropped, so the web process grew by some 10 MB with every walk through the
// screens (50 MB in eight) until a full collection, and then again. Collected in full
// each time, the page's heap of about 10 MB stays near what it holds, for a few more
// milliseconds a collection, which neither start-up nor the lists show. A value set by
// whoever started the client stays; the client's own goes to none of the programs it
// starts (games, Wine, the installer, the desktop's opener).
void choose_the_script_collector()
{
    platform::set_own_variable("JSC_useGenerationalGC", "false");
}

}  // namespace

Result<std::unique_ptr<App>> Builder::build(AppConfiguration config)
{
    choose_the_script_collector();
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "cannot open the display";
        if (error) g_error_free(error);
        return AppError::message("failed to initialise the toolkit: " + text);
    }
    auto impl = std::make_unique<AppImpl>();
    impl->config = std::move(config);
    impl->plugins = m_plugins;
    impl->setup = m_setup;
    impl->handler = m_handler;
    impl->assets = std::make_unique<AssetServer>(impl->config);
    impl->handle = std::make_shared<Handle>(impl.get());
    std::unique_ptr<App> app = std::move(impl);
    return app;
}

// ---- App ----------------------------------------------------------------------

namespace {

// A log-out (TERM, or HUP from a closing terminal) and Ctrl+C (INT) close the window as its
// close button does, so the client ends the same way, after the download queue's last save.
// A dialog that is open is answered first as its cancel answers it: GTK passes over a
// close of the window while a modal dialog stands over it. GLib takes the signal itself
// and calls this from the main loop.
gboolean close_at_signal(gpointer data)
{
    auto* app = static_cast<AppImpl*>(data);
    app->cancel_open_dialogs();
    if (app->window)
        gtk_window_close(GTK_WINDOW(app->window));
    else
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void AppImpl::run()
{
    for (int ending : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(ending, close_at_signal, this);
    create_window();
    // A signal that comes once the window is gone finds no window to close.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_widget_destroyed), &window);
    if (setup) setup(handle);
    webkit_web_view_load_uri(view, kOrigin);
    gtk_main();
}

}  // namespace qm::shell
