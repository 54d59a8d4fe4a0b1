// The tooltip keeper replays the pointer's last motion on the device that made it, every
// 300 ms while a tooltip is up, so it holds that device for as long as it may use it: a
// pointer unplugged meanwhile must not leave it replaying on a freed device.
#include "platform/shell/tooltips.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace {

// A pointer of the test's own, which it can take away as an unplugged one goes.
GType test_pointer_type()
{
    static const GType type = [] {
        GTypeQuery base{};
        g_type_query(GDK_TYPE_DEVICE, &base);
        GTypeInfo info{};
        info.class_size = static_cast<guint16>(base.class_size);
        info.instance_size = static_cast<guint16>(base.instance_size);
        return g_type_register_static(GDK_TYPE_DEVICE, "QmTestPointer", &info, GTypeFlags(0));
    }();
    return type;
}

}  // namespace

TEST(Tooltips, the_pointer_of_the_last_motion_lives_as_long_as_the_view_may_replay_it)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    qm::shell::keep_tooltip_current(view);
    gtk_widget_show_all(window);
    // Events reach only a view that is on the screen.
    while (!gtk_widget_get_window(view) || !gdk_window_is_viewable(gtk_widget_get_window(view)))
        g_main_context_iteration(nullptr, TRUE);

    auto* pointer = GDK_DEVICE(g_object_new(test_pointer_type(), "display", gtk_widget_get_display(view), "name",
                                            "test pointer", "type", GDK_DEVICE_TYPE_FLOATING, "input-source",
                                            GDK_SOURCE_MOUSE, "input-mode", GDK_MODE_SCREEN, "has-cursor", FALSE,
                                            nullptr));
    bool gone = false;
    g_object_weak_ref(G_OBJECT(pointer), [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &gone);

    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    motion->motion.x = 10;
    motion->motion.y = 12;
    gdk_event_set_device(motion, pointer);
    gtk_widget_event(view, motion);
    gdk_event_free(motion);

    g_object_unref(pointer);  // unplugged: the display lets go of it
    EXPECT_FALSE(gone) << "the keeper may still replay the last motion on it";
    gtk_widget_destroy(window);
    EXPECT_TRUE(gone) << "and lets it go with the view";
}
