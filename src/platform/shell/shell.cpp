#include "platform/shell/shell.h"

#include "common/files.h"
#include "platform/opener.h"
#include "platform/shell/acl.h"
#include "platform/shell/assets.h"
#include "platform/shell/scripts.h"
#include "platform/shell/timeline.h"
#include "platform/shell/tooltips.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qm::shell {

namespace {

constexpr const char* kOrigin = "app://localhost/";
constexpr int kResizeBorder = 5;
constexpr double kDragThreshold = 3.0;
constexpr std::size_t kMaxHeldEvents = 1000;

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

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

struct App::Impl {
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

    // Main thread only.
    bool page_ready = false;
    std::deque<std::pair<std::string, std::string>> held_events;  // event name, payload JSON
    bool maximized = false;
    long next_listener_id = 1;

    struct Press {
        bool down = false;
        guint button = 0;
        double root_x = 0, root_y = 0;
        guint32 time = 0;
    } press;
    bool drag_armed = false;

    bool has(Plugin p) const { return std::find(plugins.begin(), plugins.end(), p) != plugins.end(); }

    void create_window();
    void install_scripts();
    void deliver(const std::string& event, const std::string& payload_json);
    void flush_events();
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    // Hands the answer `text` to the relay of the document marked `doc`.
    void send_answer(const std::string& doc, const std::string& text);
    void handle_plugin(const std::string& full, const std::string& component, const std::string& command,
                       const nlohmann::json& args, const Reply& reply);
    void handle_window(const std::string& full, const std::string& command, const Reply& reply);
    void open_dialog(const nlohmann::json& options, const Reply& reply);
    void message_dialog(const std::string& text, bool confirm, const Reply& reply);
};

// ---- AppHandle ----------------------------------------------------------------

void AppHandle::emit(std::string_view event, const nlohmann::json& payload)
{
    emit_record(event, nlohmann::ordered_json(payload));  // its members stay in byte order
}

void AppHandle::emit_record(std::string_view event, const nlohmann::ordered_json& payload)
{
    std::string name(event);
    std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    App* app = m_app;
    run_on_main([app, name = std::move(name), text = std::move(text)] { app->m_impl->deliver(name, text); });
}

const AppConfiguration& AppHandle::config() const
{
    return m_app->m_impl->config;
}

void AppHandle::minimize_window(const std::string& label)
{
    App* app = m_app;
    run_on_main([app, label] {
        if (label == app->m_impl->config.window.label && app->m_impl->window)
            gtk_window_iconify(GTK_WINDOW(app->m_impl->window));
    });
}

void AppHandle::present_window(const std::string& label)
{
    App* app = m_app;
    run_on_main([app, label] {
        if (label == app->m_impl->config.window.label && app->m_impl->window)
            gtk_window_present(GTK_WINDOW(app->m_impl->window));
    });
}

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

Result<std::unique_ptr<App>> Builder::build(AppConfiguration config)
{
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "cannot open the display";
        if (error) g_error_free(error);
        return AppError::message("failed to initialise the toolkit: " + text);
    }
    std::unique_ptr<App> app(new App());
    app->m_impl = std::make_unique<App::Impl>();
    auto& impl = *app->m_impl;
    impl.config = std::move(config);
    impl.plugins = m_plugins;
    impl.setup = m_setup;
    impl.handler = m_handler;
    impl.assets = std::make_unique<AssetServer>(impl.config);
    impl.handle = std::shared_ptr<AppHandle>(new AppHandle(app.get()));
    return app;
}

// ---- App ----------------------------------------------------------------------

App::~App() = default;

void App::run()
{
    auto& impl = *m_impl;
    impl.create_window();
    if (impl.setup) impl.setup(impl.handle);
    webkit_web_view_load_uri(impl.view, kOrigin);
    gtk_main();
    // Every change is written when it is made, so nothing is left to save; skip
    // destructors that would race the executor's threads.
    std::fflush(nullptr);
    _exit(0);
}

// ---- window and web view ------------------------------------------------------

namespace {

GdkPixbuf* pixbuf_from_png(const std::string& png)
{
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* result = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        result = gdk_pixbuf_loader_get_pixbuf(loader);
        if (result) g_object_ref(result);
    }
    g_object_unref(loader);
    return result;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !starts_with(uri, kOrigin)) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = impl->assets->lookup(path ? path : "");
    if (!asset) {
        std::string text = std::string("asset not found: ") + (path ? path : "");
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    // The bytes live as long as the asset server, which outlives every request.
    GBytes* bytes = g_bytes_new_static(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    // Setting headers makes WebKit ignore the content type above, so it goes in here too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    if (asset->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The opener waits for xdg-open's answer, and a path's test may meet a hung mount: neither
// may hold up the main thread, which draws the window and carries every answer.
void off_main_thread(std::function<void()> job)
{
    std::thread(std::move(job)).detach();
}

// Answers an opener command with the opening's outcome.
void answer_opening(const Reply& reply, const Result<void>& opened)
{
    if (!opened.ok()) return reply.reject(opened.error().message());
    reply.resolve(nullptr);
}

// The folder that shows `path` (its parent; a path ending in "/" is the folder itself),
// for an absolute path of something that is on this computer. Anything else the desktop
// would also open (an address, a relative path, a path cut short by a NUL) is refused.
std::optional<std::string> folder_showing(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return path.substr(0, path.find_last_of('/') + 1);
}

bool is_web_address(std::string_view uri)
{
    return starts_with(uri, "http://") || starts_with(uri, "https://");
}

// Hosts the page may frame (the trailer player); they match the policy's frame-src.
bool is_frame_host(std::string_view uri)
{
    for (std::string_view host : {"https://www.youtube-nocookie.com/", "https://www.youtube.com/"})
        if (starts_with(uri, host)) return true;
    return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The last word on the top level: whatever got past the checks below, the
        // window's own document only ever comes from the application origin.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !starts_with(uri ? uri : "", kOrigin)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (starts_with(uri, kOrigin) || starts_with(uri, "about:") || starts_with(uri, "blob:") ||
        starts_with(uri, "data:") || (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_frame_host(uri))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Anything else would take the window (or a new one) away from the application:
    // a web address the user asked for opens in the browser instead.
    webkit_policy_decision_ignore(decision);
    if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action))
        off_main_thread([uri] { (void)platform::opener().open(uri); });
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    // A new document has to say it is ready again before it gets events.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<App::Impl*>(data)->page_ready = false;
    if (event == WEBKIT_LOAD_FINISHED) timeline::mark("page-loaded");
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

GdkWindowEdge edge_at(GtkWidget* window, double x, double y, bool* found)
{
    int w = gtk_widget_get_allocated_width(window);
    int h = gtk_widget_get_allocated_height(window);
    bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
    bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
    *found = left || right || top || bottom;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    return GDK_WINDOW_EDGE_EAST;
}

const char* cursor_for(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
    }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    if (ev->type == GDK_BUTTON_PRESS && ev->button == 1 && !impl->maximized && impl->config.window.resizable) {
        bool found = false;
        GdkWindowEdge edge = edge_at(impl->window, ev->x, ev->y, &found);
        if (found) {
            gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), edge, static_cast<gint>(ev->button),
                                         static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
            return TRUE;
        }
    }
    if (ev->type == GDK_BUTTON_PRESS) {
        impl->press = {true, ev->button, ev->x_root, ev->y_root, ev->time};
        impl->drag_armed = false;
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    impl->press.down = false;
    impl->drag_armed = false;
    return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    if (impl->drag_armed && impl->press.down) {
        // Moving only after a few pixels keeps double presses on the title bar intact.
        if (std::hypot(ev->x_root - impl->press.root_x, ev->y_root - impl->press.root_y) >= kDragThreshold) {
            impl->drag_armed = false;
            impl->press.down = false;
            gtk_window_begin_move_drag(GTK_WINDOW(impl->window), static_cast<gint>(impl->press.button),
                                       static_cast<gint>(impl->press.root_x), static_cast<gint>(impl->press.root_y),
                                       ev->time);
            return TRUE;
        }
    }
    if (!impl->maximized && impl->config.window.resizable && !impl->press.down) {
        bool found = false;
        GdkWindowEdge edge = edge_at(impl->window, ev->x, ev->y, &found);
        GdkWindow* gw = gtk_widget_get_window(widget);
        if (found && gw) {
            GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw), cursor_for(edge));
            gdk_window_set_cursor(gw, cursor);
            if (cursor) g_object_unref(cursor);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* ev, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    if (impl->config.window.page_zoom || !(ev->state & GDK_CONTROL_MASK)) return FALSE;
    switch (ev->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_minus: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* ev, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    return !impl->config.window.page_zoom && (ev->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

void on_zoom_changed(GObject* object, GParamSpec*, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    auto* view = WEBKIT_WEB_VIEW(object);
    if (!impl->config.window.page_zoom && webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data)
{
    static_cast<App::Impl*>(data)->maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    impl->handle->emit("window://resized", {{"height", h}, {"width", w}});
    return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    static_cast<App::Impl*>(data)->on_message(value, reply);
    return TRUE;
}

#ifdef QUELLMOOR_TESTING
gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer)
{
    timeline::mark("window-shown");
    return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data)
{
    return static_cast<App::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quellmoor");
    webkit_application_info_set_version(info, 0, 9, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}
#endif

std::string user_folder(const char* (*fn)(), const std::string& identifier, const char* leaf)
{
    return std::string(fn()) + "/" + identifier + "/" + leaf;
}

}  // namespace

void App::Impl::create_window()
{
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    if (config.window.dark_theme)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // Persistent storage on a fixed folder, so the page's local storage survives restarts.
    // Both folders are the member's alone: the cache keeps image addresses that carry the
    // session token. WebKit would make them open to everybody's reading.
    std::string data_dir = user_folder(g_get_user_data_dir, config.identifier, "webview");
    std::string cache_dir = user_folder(g_get_user_cache_dir, config.identifier, "webview");
    for (const std::string& dir : {data_dir, cache_dir}) {
        (void)create_private_dirs(std::filesystem::path(dir).parent_path());
        (void)create_private_dirs(dir);
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, "app", serve_asset, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

    bool automation = false;
#ifdef QUELLMOOR_TESTING
    if (const char* a = std::getenv("QUELLMOOR_TEST_AUTOMATION"); a && *a == '1') {
        automation = true;
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
#endif

    content = webkit_user_content_manager_new();
    install_scripts();

    WebKitSettings* settings = webkit_settings_new();
    // Software rendering draws correctly everywhere (also without a GPU) and costs
    // the web process about a third less memory; the interface needs no more.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef QUELLMOOR_TESTING
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(settings);
    GdkRGBA background{0.06, 0.07, 0.09, 1.0};
    webkit_web_view_set_background_color(view, &background);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
    keep_tooltip_current(GTK_WIDGET(view));

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), config.window.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.window.resizable ? TRUE : FALSE);
    if (GdkPixbuf* icon = pixbuf_from_png(config.window_icon_png)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
#ifdef QUELLMOOR_TESTING
    g_signal_connect(window, "map-event", G_CALLBACK(on_first_map), nullptr);
#endif
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

void App::Impl::install_scripts()
{
    const char* const allow[] = {"app://localhost/*", nullptr};
    auto add = [&](const char* source, const char* world) {
        WebKitUserScript* s =
            world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
                  : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
    };
    add(scripts::kBridgeRelay, scripts::kBridgeWorld);
    add(scripts::kPageApi, nullptr);
    add(scripts::kDragRegions, nullptr);
    if (has(Plugin::Opener)) add(scripts::kLinkOpener, nullptr);
    if (has(Plugin::Dialogs)) add(scripts::kDialogs, nullptr);
#ifdef QUELLMOOR_TESTING
    add(timeline::kDrawnProbe, nullptr);
#endif

    // The handler lives only in the bridge world: the page and its frames cannot post to it.
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", scripts::kBridgeWorld);
}

void App::Impl::deliver(const std::string& event, const std::string& payload_json)
{
    if (!page_ready || !view) {
        // A page that never becomes ready must not make the queue grow without end
        // (progress arrives every 400 ms); the oldest events matter least.
        if (held_events.size() >= kMaxHeldEvents) held_events.pop_front();
        held_events.emplace_back(event, payload_json);
        return;
    }
    std::string detail = nlohmann::json{{"event", event}}.dump();
    detail.pop_back();  // splice the payload in as it is, without parsing it again
    detail += ",\"payload\":" + payload_json + "}";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "detail", "s", detail.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "document.dispatchEvent(new CustomEvent('quellmoor:event', { detail })); return null;", -1,
        g_variant_dict_end(&dict), scripts::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void App::Impl::send_answer(const std::string& doc, const std::string& text)
{
    if (!view) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "doc", "s", doc.c_str());
    g_variant_dict_insert(&dict, "detail", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(view, scripts::kAnswerCall, -1, g_variant_dict_end(&dict),
                                                   scripts::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void App::Impl::flush_events()
{
    while (page_ready && !held_events.empty()) {
        auto [event, payload] = std::move(held_events.front());
        held_events.pop_front();
        deliver(event, payload);
    }
}

void App::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* js_reply)
{
    // The script message is answered here and now, while WebKit holds it and the JavaScript
    // context its value lives in; nothing of either is kept. The command's own answer goes
    // later, from whatever thread ends it, to the calling document's relay (send_answer).
    auto refuse = [js_reply](const char* text) { webkit_script_message_reply_return_error_message(js_reply, text); };
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !starts_with(uri, kOrigin)) return refuse("Commands are answered only for the application page");
    if (!jsc_value_is_string(value)) return refuse("malformed command call");
    char* raw = jsc_value_to_string(value);
    auto message = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    // {"doc": the document's mark, "call": {"id", "cmd", "args"}}
    auto* doc = message.is_object() && message.contains("doc") ? message["doc"].get_ptr<const std::string*>() : nullptr;
    auto* request = message.is_object() && message.contains("call") ? &message["call"] : nullptr;
    if (!doc || !request || !request->is_object() || !request->contains("id") || !(*request)["id"].is_number_integer() ||
        !request->contains("cmd") || !(*request)["cmd"].is_string())
        return refuse("malformed command call");
    JSCValue* taken = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(js_reply, taken);
    g_object_unref(taken);

    const std::int64_t id = (*request)["id"].get<std::int64_t>();
    Reply reply([this, doc = *doc, id](Answer answer) {
        std::string text = scripts::answer_text(id, answer);
        run_on_main([this, doc, text = std::move(text)] { send_answer(doc, text); });
    });
    std::string cmd = (*request)["cmd"].get<std::string>();
    nlohmann::json args = request->contains("args") ? std::move((*request)["args"]) : nlohmann::json::object();

    if (cmd == "shell|ready") {
        timeline::mark("page-ready");
        page_ready = true;
        reply.resolve(nullptr);
        flush_events();
        return;
    }
    if ((cmd == "shell|alert" || cmd == "shell|confirm") && has(Plugin::Dialogs)) {
        std::string text = args.is_object() && args.contains("message") && args["message"].is_string()
                               ? args["message"].get<std::string>()
                               : std::string();
        message_dialog(text, cmd == "shell|confirm", reply);
        return;
    }
    if (starts_with(cmd, "plugin:")) {
        if (!is_granted(config, cmd)) {
            reply.reject(not_allowed_text(cmd));
            return;
        }
        auto bar = cmd.find('|');
        handle_plugin(cmd, cmd.substr(7, bar - 7), cmd.substr(bar + 1), args, reply);
        return;
    }
#ifdef QUELLMOOR_TESTING
    if (cmd == "shell|startup_drawn") {
        bool frame = args.is_object() && args.contains("what") && args["what"] == "frame";
        timeline::mark("drawn", frame ? "frame" : "card");
        return reply.resolve(nullptr);
    }
    Reply timed([reply, cmd](Answer answer) {
        timeline::mark("first-answer", cmd.c_str());
        reply.send(std::move(answer));
    });
    CommandCall call{cmd, std::move(args), timed};
#else
    CommandCall call{cmd, std::move(args), reply};
#endif
    if (!handler || !handler(call)) reply.reject("Command " + cmd + " not found");
}

void App::Impl::handle_plugin(const std::string& full, const std::string& component, const std::string& command,
                              const nlohmann::json& args, const Reply& reply)
{
    auto text_arg = [&](const char* key) -> std::string {
        return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
    };
    if (component == "window") return handle_window(full, command, reply);
    if (component == "app") {
        if (command == "version") return reply.resolve(config.version);
        if (command == "name") return reply.resolve(config.product_name);
        if (command == "identifier") return reply.resolve(config.identifier);
    }
    if (component == "event") {
        // Listeners live in the page; the shell delivers every event and the page routes it.
        if (command == "listen") return reply.resolve(next_listener_id++);
        if (command == "unlisten") return reply.resolve(nullptr);
        if (command == "emit" || command == "emit_to") {
            std::string event = text_arg("event");
            if (event.empty()) return reply.reject("invalid args `event` for command `" + command + "`");
            deliver(event, (args.contains("payload") ? args["payload"] : nlohmann::json()).dump());
            return reply.resolve(nullptr);
        }
    }
    if (component == "opener" && has(Plugin::Opener)) {
        if (command == "open_url") {
            std::string url = text_arg("url");
            if (!opener_scope_allows(config, url)) return reply.reject("Not allowed to open url " + url);
            return off_main_thread([url, reply] { answer_opening(reply, platform::opener().open(url)); });
        }
        if (command == "reveal_item_in_dir") {
            std::string path = text_arg("path");
            if (path.empty()) return reply.reject("invalid args `path` for command `reveal_item_in_dir`");
            return off_main_thread([path, reply] {
                auto folder = folder_showing(path);
                if (!folder) return reply.reject("Only a file or folder on this computer can be shown");
                answer_opening(reply, platform::opener().open(*folder));
            });
        }
    }
    if (component == "dialog" && command == "open" && has(Plugin::Dialogs))
        return open_dialog(args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object(),
                           reply);
    reply.reject("Command " + full + " is not available in this shell");
}

void App::Impl::handle_window(const std::string& full, const std::string& command, const Reply& reply)
{
    GtkWindow* w = GTK_WINDOW(window);
    GdkWindow* gw = gtk_widget_get_window(window);
    GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
    if (command == "minimize") {
        gtk_window_iconify(w);
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        if (maximized) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
    } else if (command == "close") {
        gtk_window_close(w);
    } else if (command == "start_dragging") {
        // Moving starts once the pointer has travelled a few pixels with the button held.
        drag_armed = press.down && press.button == 1;
    } else if (command == "is_maximized") {
        return reply.resolve(maximized);
    } else if (command == "is_minimized") {
        return reply.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (command == "is_fullscreen") {
        return reply.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    } else if (command == "is_focused") {
        return reply.resolve(gtk_window_is_active(w) == TRUE);
    } else if (command == "is_visible") {
        return reply.resolve(gtk_widget_get_visible(window) == TRUE);
    } else if (command == "is_decorated") {
        return reply.resolve(gtk_window_get_decorated(w) == TRUE);
    } else if (command == "is_resizable") {
        return reply.resolve(gtk_window_get_resizable(w) == TRUE);
    } else if (command == "is_maximizable" || command == "is_minimizable" || command == "is_closable" ||
               command == "is_enabled") {
        return reply.resolve(true);
    } else if (command == "title") {
        return reply.resolve(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    } else if (command == "theme") {
        return reply.resolve(config.window.dark_theme ? "dark" : "light");
    } else if (command == "scale_factor") {
        return reply.resolve(gtk_widget_get_scale_factor(window));
    } else if (command == "inner_size" || command == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        int scale = gtk_widget_get_scale_factor(window);
        return reply.resolve({{"height", height * scale}, {"width", width * scale}});
    } else {
        return reply.reject("Command " + full + " is not available in this shell");
    }
    reply.resolve(nullptr);
}

void App::Impl::open_dialog(const nlohmann::json& options, const Reply& reply)
{
    auto flag = [&](const char* key) { return options.is_object() && options.value(key, false) == true; };
    bool directory = flag("directory");
    bool multiple = flag("multiple");
#ifdef QUELLMOOR_TESTING
    // End-to-end tests cannot drive the desktop's picker: the test build answers with the
    // path written in this file (an empty file is a cancelled picker).
    if (const char* answers = std::getenv("QUELLMOOR_TEST_DIALOG_ANSWER"); answers && *answers) {
        std::string picked;
        if (FILE* f = std::fopen(answers, "rb")) {
            char buf[4096];
            size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) picked.append(buf, n);
            std::fclose(f);
        }
        while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
        nlohmann::json answer = nullptr;
        if (!picked.empty()) answer = multiple ? nlohmann::json::array({picked}) : nlohmann::json(picked);
        return reply.resolve(answer);
    }
#endif
    std::string title = options.is_object() && options.contains("title") && options["title"].is_string()
                            ? options["title"].get<std::string>()
                            : (directory ? "Choose a folder" : "Choose a file");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    if (options.is_object() && options.contains("defaultPath") && options["defaultPath"].is_string())
        gtk_file_chooser_set_current_folder(chooser, options["defaultPath"].get<std::string>().c_str());
    if (!directory && options.is_object() && options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& ext : f["extensions"])
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    struct Pending {
        Reply reply;
        bool multiple;
    };
    auto* pending = new Pending{reply, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         nlohmann::json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             nlohmann::json list = nlohmann::json::array();
                             for (GSList* it = files; it; it = it->next) {
                                 list.push_back(static_cast<char*>(it->data));
                                 g_free(it->data);
                             }
                             g_slist_free(files);
                             if (p->multiple) answer = list;
                             else if (!list.empty()) answer = list[0];
                         }
                         p->reply.resolve(answer);
                         g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void App::Impl::message_dialog(const std::string& text, bool confirm, const Reply& reply)
{
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), config.product_name.c_str());
    if (!confirm) reply.resolve(nullptr);  // the page does not wait for an alert
    auto* pending = new std::optional<Reply>(confirm ? std::optional<Reply>(reply) : std::nullopt);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<std::optional<Reply>> p(static_cast<std::optional<Reply>*>(data));
                         if (*p) (*p)->resolve(response == GTK_RESPONSE_OK);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

}  // namespace qm::shell
