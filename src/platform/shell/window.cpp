// The one window: its web context with the page's storage, the web view's settings, and
// the top-level window around the view.
#include "platform/shell/app_impl.h"

#include "common/files.h"
#include "platform/folders.h"
#include "platform/shell/asset_scheme.h"
#include "platform/shell/navigation.h"
#include "platform/shell/timeline.h"
#include "platform/shell/tooltips.h"
#include "quellmoor/version.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm::shell {

namespace {

// Returns a reference the caller must release, or null when the bytes are empty or do not decode
// as PNG.
GdkPixbuf* pixbuf_from_png(const std::string& png)
{
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* result = nullptr;
    // Closing tells the loader that no more data comes, and it fails on a picture that is cut
    // short, so the result is fetched only after both calls succeed.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        result = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it hands out; without this reference the picture would go
        // with the loader below.
        if (result) g_object_ref(result);
    }
    g_object_unref(loader);
    return result;
}

#ifdef QUELLMOOR_TESTING
gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer)
{
    timeline::mark("window-shown");
    return FALSE;
}

// Gives the automation session the window's own view. `data` is the AppImpl and not the view,
// because the signal is connected before the view is made.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data)
{
    return static_cast<AppImpl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quellmoor");
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}
#endif

}  // namespace

// The order follows what each object needs: storage, then the context, then scripts and settings,
// then the view, and last the window that holds it. run() relies on `window` and `view` being set
// when this returns.
void AppImpl::create_window()
{
    // GTK reads the program name when it makes a window, so it is set before that.
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    if (config.window.dark_theme)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // Persistent storage on a fixed folder, so the page's local storage survives restarts.
    // Both folders are the member's alone: the cache keeps image addresses that carry the
    // session token. WebKit would make them open to everybody's reading. Without a home to
    // put them in, nothing of the page is kept on disk.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto folders = platform::web_view_folders()) {
        // The results are dropped on purpose: a folder that cannot be prepared does not keep the
        // window from opening.
        for (const std::filesystem::path& dir : {folders->data, folders->cache}) {
            (void)create_private_dirs(dir.parent_path());
            (void)create_private_dirs(dir);
        }
        data = webkit_website_data_manager_new("base-data-directory", folders->data.c_str(), "base-cache-directory",
                                               folders->cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the manager, so this one is given up.
    g_object_unref(data);
    serve_assets_on(context, *assets);

    bool automation = false;
#ifdef QUELLMOOR_TESTING
    // Only the first character counts: "1" turns automation on, while an empty value, "0" or
    // "true" leaves it off.
    if (const char* a = std::getenv("QUELLMOOR_TEST_AUTOMATION"); a && *a == '1') {
        automation = true;
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
#endif

    // The scripts go in before the view is built on this manager, and so before run() loads the
    // first page.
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

    // The context, the content manager and the automation flag can be given only while the view is
    // constructed, hence g_object_new with properties.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(settings);
    // Channels run from 0 to 1, so this is about 15, 18, 23 of 255. It stands in place of white
    // until the page paints.
    GdkRGBA background{0.06, 0.07, 0.09, 1.0};
    webkit_web_view_set_background_color(view, &background);

    // From here to the tooltip call, `window` is not yet assigned; code that needs it at once
    // belongs further down.
    guard_navigation(view);
    watch_loads();
    watch_view_chrome();
    keep_tooltip_current(GTK_WIDGET(view));

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
    // Only the minimum size is flagged as set, so GTK ignores the zeros in the other fields.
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
    // The container takes over the new view's floating reference, so the view lives as long as the
    // window holds it.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    watch_window_chrome();
    // Closing the window ends gtk_main, which lets run() return.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
#ifdef QUELLMOOR_TESTING
    // Connected before the window is shown, or the first map would be missed.
    g_signal_connect(window, "map-event", G_CALLBACK(on_first_map), nullptr);
#endif
    gtk_widget_show_all(window);
    // Keys reach the page without a click on it first.
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace qm::shell
