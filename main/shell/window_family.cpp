/*
 * Finds a parent for dialogs, and fits and attaches popups. Both entry points read GTK's live
 * window state at each call and keep nothing between calls. A popup's size is settled before it is
 * tied to its opener, since the opener's monitor sets the limit.
 */
#include "window_family.hpp"

#include <gdk/gdkwayland.h>

#include <algorithm>

namespace quarnel::shell {
namespace {

bool may_parent(GtkWindow* window) {
    return gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !GTK_IS_DIALOG(window) &&
           gtk_widget_get_mapped(GTK_WIDGET(window));
}

// The monitor's work area less a margin, so that the window's frame and
// shadow fit too.
void fit_into_work_area(GtkWindow* popup, GtkWidget* opener) {
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(opener), gtk_widget_get_window(opener));
    // Without a known monitor the popup keeps its own size.
    if (!monitor) return;
    constexpr int margin = 48;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_default_size(popup, &width, &height);
    // In a work area of 1920 by 1040, a popup of 1200 by 1100 becomes 1200 by 992. The inner max
    // keeps the limit at 1 or more.
    gtk_window_set_default_size(popup, std::min(width, std::max(area.width - margin, 1)),
                                std::min(height, std::max(area.height - margin, 1)));
}

}  // namespace

GtkWindow* dialog_parent() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (!may_parent(window)) continue;
        if (gtk_window_is_active(window)) {
            found = window;
            break;
        }
        // The first mapped window is only the fallback: an active one may come later.
        if (!found) found = window;
    }
    g_list_free(windows);
    return found;
}

void open_as_child_of(GtkWindow* popup, GtkWidget* opener_view) {
    GtkWidget* opener = opener_view ? gtk_widget_get_toplevel(opener_view) : nullptr;
    // The topmost ancestor of a detached view is no window, and an unrealized one has no GdkWindow
    // to find a monitor by.
    if (!opener || !gtk_widget_is_toplevel(opener) || !gtk_widget_get_window(opener)) return;
    fit_into_work_area(popup, opener);
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(opener))) gtk_window_set_transient_for(popup, GTK_WINDOW(opener));
}

}  // namespace quarnel::shell
