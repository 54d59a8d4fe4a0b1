#pragma once

// GtkWidget stays opaque here: GTK's headers belong to the shell's sources only.
typedef struct _GtkWidget GtkWidget;

namespace qm::shell {

// Keeps the web view's native tooltip in step with the page under a resting pointer.
void keep_tooltip_current(GtkWidget* view);

}  // namespace qm::shell
