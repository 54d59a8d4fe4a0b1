// The shell's own components, called as "plugin:<component>|<command>" once the grant
// allows them: the application's identity, the page's events, the window, the external
// opener and the file picker. Any other granted command is "not available in this shell".
#include "platform/shell/app_impl.h"

#include "platform/opener.h"
#include "platform/shell/acl.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <sys/stat.h>

namespace qm::shell {

namespace {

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

}  // namespace

void AppImpl::handle_plugin(const std::string& full, const std::string& component, const std::string& command,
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

void AppImpl::handle_window(const std::string& full, const std::string& command, const Reply& reply)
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

}  // namespace qm::shell
