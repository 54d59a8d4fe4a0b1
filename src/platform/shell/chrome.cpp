// The frameless window's own chrome: resizing from its edges, moving it from the page's
// title bar, the page's fixed zoom, and what it reports of its state.
#include "platform/shell/app_impl.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

namespace qm::shell {

namespace {

// These handlers sit on the web view and the window and share state in AppImpl. A press in the
// border band starts a resize and never reaches the page; any other press is recorded in `press`.
// The page may then ask for start_dragging, which sets `drag_armed` while button 1 is held, and
// the next motion past the threshold hands the move to the window manager. The window-state
// handler keeps `maximized`, which switches the resize edges off.
constexpr int kResizeBorder = 5;
// Straight-line distance from the press: 2 across and 2 down is about 2.83, so nothing moves yet,
// while 3 across starts the move.
constexpr double kDragThreshold = 3.0;

// In a window 800 wide, x = 4 is on the left band and 5 is not; 795 is on the right band and 794
// is not. The result means something only when `*found` is true, because a point on no edge also
// falls through to the east.
GdkWindowEdge edge_at(GtkWidget* window, double x, double y, bool* found)
{
    int w = gtk_widget_get_allocated_width(window);
    int h = gtk_widget_get_allocated_height(window);
    bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
    bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
    *found = left || right || top || bottom;
    // Corners go first: a corner point lies in two bands, and the single-edge tests below would
    // claim it.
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
    auto* impl = static_cast<AppImpl*>(data);
    // Double presses arrive as another event type, so they pass on to the page.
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
        // Kept in root coordinates, which the move drag needs and which do not shift with the
        // window.
        impl->press = {true, ev->button, ev->x_root, ev->y_root, ev->time};
        // A new press drops any earlier arming, so the page must ask again for each drag.
        impl->drag_armed = false;
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data)
{
    auto* impl = static_cast<AppImpl*>(data);
    // A start_dragging that arrives after the release finds no button held and arms nothing.
    impl->press.down = false;
    impl->drag_armed = false;
    return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data)
{
    auto* impl = static_cast<AppImpl*>(data);
    if (impl->drag_armed && impl->press.down) {
        // Moving only after a few pixels keeps double presses on the title bar intact.
        if (std::hypot(ev->x_root - impl->press.root_x, ev->y_root - impl->press.root_y) >= kDragThreshold) {
            // Both flags are cleared before the hand-over, since the window manager takes the
            // pointer and the release may not come back to the view.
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
            // Stopping the motion here keeps the view from putting the page's own cursor over the
            // resize one.
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* ev, gpointer data)
{
    auto* impl = static_cast<AppImpl*>(data);
    // With page zoom off, the zoom keys are swallowed before the view acts on them.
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
    auto* impl = static_cast<AppImpl*>(data);
    return !impl->config.window.page_zoom && (ev->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

void on_zoom_changed(GObject* object, GParamSpec*, gpointer data)
{
    auto* impl = static_cast<AppImpl*>(data);
    auto* view = WEBKIT_WEB_VIEW(object);
    // Setting the level notifies again; the comparison with 1.0 ends that second round.
    if (!impl->config.window.page_zoom && webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data)
{
    // The event carries the whole new state, so leaving the maximized state clears the flag too.
    static_cast<AppImpl*>(data)->maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data)
{
    auto* impl = static_cast<AppImpl*>(data);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    // Configure events also come when the window only moves, so the same size may be sent
    // repeatedly. The size is in GTK's logical pixels.
    impl->handle->emit("window://resized", {{"height", h}, {"width", w}});
    return FALSE;
}

}  // namespace

void AppImpl::watch_view_chrome()
{
    // Handlers connected this way run before the widget's default one, which is why returning TRUE
    // withholds an event from the page. They hold `this` unowned, so it must outlive their
    // connections.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
}

void AppImpl::watch_window_chrome()
{
    g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
}

}  // namespace qm::shell
