/*
 * Claims drags that offer a file list before the web view's default handling gets them. Returning
 * TRUE ends the signal there; FALSE lets any other drag go on to the engine.
 */
#include "file_drops.hpp"

namespace quarnel::shell {
namespace {

bool carries_file_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (gdk_atom_intern_static_string("text/uri-list") == GDK_POINTER_TO_ATOM(target->data)) return true;
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!carries_file_list(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!carries_file_list(context)) return FALSE;
    // Ends the drag without asking for its data. The FALSE tells the source not to delete the
    // files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

}  // namespace

void take_file_drops(WebKitWebView* view) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

}  // namespace quarnel::shell
