// Where the app's secondary windows belong: dialogs and popups as children
// of the window they come from, which the desktop then places, stacks and
// groups them with.
#pragma once

#include <gtk/gtk.h>

namespace quarnel::shell {

// The app's window a dialog belongs to: the one holding the keyboard, else
// a shown one; null when none is shown.
GtkWindow* dialog_parent();

// A popup of the window holding opener_view, not yet shown: no larger than
// the work area of the opener's monitor, and under Wayland, where a window
// can't ask for a position, its child, which the compositor places over it.
void open_as_child_of(GtkWindow* popup, GtkWidget* opener_view);

}  // namespace quarnel::shell
