#include "platform/shell/tooltips.h"

#include <gtk/gtk.h>

namespace qm::shell {

namespace {

// WebKit asks the page for a tooltip only when the pointer moves. After a click that
// relabels the element under a resting pointer ("Maximize" becoming "Restore") or
// takes it away (a panel that collapses), or any other change beneath it, the old
// text would stay up. So while a tooltip is set and the pointer rests on the view,
// the view is told now and then that the pointer is still where it is: WebKit's own
// hit test then updates the tooltip or hides it.
constexpr guint kRecheckMs = 300;
constexpr guint kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

struct Pointer {
    GtkWidget* view = nullptr;
    GdkWindow* window = nullptr;  // where the last real motion happened (a reference held)
    GdkDevice* device = nullptr;  // the device of that motion (a reference held: it may be unplugged)
    double x = 0, y = 0, x_root = 0, y_root = 0;
    guint state = 0;
    bool inside = false;
    guint timer = 0;
};

void stop(Pointer* p)
{
    if (p->timer) g_source_remove(p->timer);
    p->timer = 0;
}

gboolean recheck(gpointer data)
{
    auto* p = static_cast<Pointer*>(data);
    if (!p->inside || !p->window || (p->state & kButtons) || !gtk_widget_get_has_tooltip(p->view)) {
        p->timer = 0;
        return G_SOURCE_REMOVE;
    }
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(p->window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = p->x;
    event->motion.y = p->y;
    event->motion.x_root = p->x_root;
    event->motion.y_root = p->y_root;
    event->motion.state = p->state;
    if (p->device) gdk_event_set_device(event, p->device);
    gtk_widget_event(p->view, event);
    gdk_event_free(event);
    return G_SOURCE_CONTINUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* ev, gpointer data)
{
    // Only the pointer's own moves count; the ones sent from here do not.
    if (ev->send_event) return FALSE;
    auto* p = static_cast<Pointer*>(data);
    if (p->window != ev->window) {
        if (p->window) g_object_unref(p->window);
        p->window = GDK_WINDOW(g_object_ref(ev->window));
    }
    GdkDevice* device = gdk_event_get_device(reinterpret_cast<GdkEvent*>(ev));
    if (p->device != device) {
        if (p->device) g_object_unref(p->device);
        p->device = device ? GDK_DEVICE(g_object_ref(device)) : nullptr;
    }
    p->x = ev->x;
    p->y = ev->y;
    p->x_root = ev->x_root;
    p->y_root = ev->y_root;
    p->state = ev->state;
    p->inside = true;
    return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* ev, gpointer data)
{
    auto* p = static_cast<Pointer*>(data);
    // A grab (a press held on the view) also sends a crossing; the pointer is still here.
    if (ev->mode == GDK_CROSSING_NORMAL) {
        p->inside = false;
        stop(p);
    }
    return FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* ev, gpointer data)
{
    auto* p = static_cast<Pointer*>(data);
    // A held button means a drag or a selection: no rechecks until it is released.
    p->state = ev->type == GDK_BUTTON_RELEASE ? (ev->state & ~kButtons) : (ev->state | GDK_BUTTON1_MASK);
    return FALSE;
}

gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean keyboard, GtkTooltip*, gpointer data)
{
    auto* p = static_cast<Pointer*>(data);
    if (!keyboard && p->inside && !p->timer) p->timer = g_timeout_add(kRecheckMs, recheck, p);
    return FALSE;  // WebKit's own handler answers the query
}

}  // namespace

void keep_tooltip_current(GtkWidget* view)
{
    auto* p = new Pointer;
    p->view = view;
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), p);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), p);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), p);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), p);
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), p);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* pointer = static_cast<Pointer*>(data);
        stop(pointer);
        if (pointer->window) g_object_unref(pointer->window);
        if (pointer->device) g_object_unref(pointer->device);
        delete pointer;
    }), p);
}

}  // namespace qm::shell
