#include "lib/configuration.h"

#include "lib/commands.h"
#include "lib/embedded.h"
#include "platform/folders.h"

namespace qm {

namespace {

struct Component {
    const char* name;
    std::vector<const char*> commands;
};

// What the page may call on the shell's own components: each core component's
// default set, the window's four title-bar commands, the dialogs' open, the
// opener's defaults and the key-value store's defaults. Each set is granted whole, so it
// also holds commands the page never calls; one the shell does not answer fails with
// "Command <name> is not available in this shell".
std::vector<std::string> resolved_grant()
{
    const std::vector<Component> components = {
        // Core default set; the page calls none of it, and the shell answers only identifier, name and version.
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "shell_version", "version"}},
        {"dialog", {"open"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        // Core default set; the page calls none of it, so the shell answers none of it.
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        // Core default set; the window has no menu, so the shell answers none of it.
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        // Core default set; paths are the back end's to handle, so the shell answers none of it.
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        // Core default set; the page calls none of it, so the shell answers none of it.
        {"resources", {"close"}},
        // The key-value store's default set; neither end uses the store, so the shell answers none of it.
        {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                   "save", "set", "values"}},
        // Core default set; the client has no tray icon, so the shell answers none of it.
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        // Core default set; the page calls none of it, so the shell answers none of it.
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        // Core default set and the title bar's four; the shell answers what the title bar and the page ask.
        {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                    "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                    "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                    "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                    "scene_identifier", "start_dragging", "theme", "title", "toggle_maximize"}},
    };
    std::vector<std::string> grant;
    for (const auto& c : components)
        for (const char* cmd : c.commands) grant.push_back(std::string("plugin:") + c.name + "|" + cmd);
    return grant;
}

}  // namespace

shell::AppConfiguration make_app_configuration()
{
    shell::AppConfiguration c;
    c.product_name = "Quellmoor";
    c.version = client_version();
    c.identifier = platform::kAppIdentifier;
    c.description = "Quellmoor desktop client";
    c.package_name = "quellmoor-desktop";

    c.window.label = "main";
    c.window.title = "Quellmoor";
    c.window.width = 1200;
    c.window.height = 800;
    c.window.min_width = 900;
    c.window.min_height = 600;
    c.window.decorations = false;
    c.window.resizable = true;
    c.window.dark_theme = true;
    c.window.page_zoom = false;
    c.window_icon_png = std::string(embedded::window_icon_png());

    c.assets = embedded::assets();
    c.script_digest = std::string(embedded::script_digest());
    c.content_security_policy = {
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob: https: http: qmimg:"},
        {"media-src", "'self' blob: https: http:"},
        {"connect-src", "'self' ipc: http://ipc.localhost"},
        {"frame-src", "https://www.youtube-nocookie.com https://www.youtube.com"},
    };
    c.grant = resolved_grant();
    c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    c.plugin_settings = {
        {"updater",
         {{"active", true},
          {"dialog", true},
          {"endpoints", {QUELLMOOR_UPDATE_FEED}},
          {"pubkey", QUELLMOOR_UPDATER_PUBKEY}}},
    };
    return c;
}

}  // namespace qm
