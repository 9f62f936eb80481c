/*
 * Lays two labels over the web page: the address of the link under the pointer, at the bottom, and
 * the zoom level, at the top, for a second after each change. add_view_overlays moves the view
 * into a GtkOverlay and connects its signals to the labels. Pointer, load, address and focus
 * events all end in show_link_target, which fills, moves or hides the link label. The zoom label
 * keeps the id of its own pending hide timer, so a new change or the label's destruction can
 * cancel it.
 */
#include <string>

#include "base/text.hpp"
#include "rules/habits.hpp"
#include "gobject_ptr.hpp"
#include "window_habits.hpp"
#include "rules/startup.hpp"
#include "rules/zoom.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

constexpr guint zoom_shown_ms = 1000;
// Object data on the zoom label: the id of the pending hide timer, with null for none.
constexpr const char* zoom_timer_key = "quarnel-zoom-timer";

constexpr const char* overlay_css =
    "label.link-target, label.zoom-level { background-color: #1c2028; color: #ffffff; padding: 3px 8px; }"
    "label.zoom-level { border-radius: 6px; font-weight: bold; padding: 6px 14px; margin-top: 12px; }";

// Made on the first call and shared by every label after that; it lives until the program ends.
GtkCssProvider* overlay_style() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_css_provider_load_from_data(made, overlay_css, -1, nullptr);
        return made;
    }();
    return provider;
}

// The label starts hidden, and no_show_all keeps a gtk_widget_show_all on the window from showing
// it empty. The style provider is added to this label's context only, so the rules reach no other
// widget.
GtkWidget* overlay_label(const char* style_class, GtkAlign across, GtkAlign down) {
    GtkWidget* label = gtk_label_new("");
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    gtk_style_context_add_class(style, style_class);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(overlay_style()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_halign(label, across);
    gtk_widget_set_valign(label, down);
    gtk_widget_set_no_show_all(label, TRUE);
    return label;
}

// Moves the address out from under the pointer (see rules::habits::hover_corner).
void place_link_target(GtkWidget* label) {
    GtkWidget* overlay = gtk_widget_get_parent(label);
    GdkWindow* window = gtk_widget_get_window(overlay);
    // Before the overlay is realized there is no window to measure in: the label keeps its side.
    if (!window) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(overlay)));
    int x = 0, y = 0;
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
    GtkAllocation area;
    gtk_widget_get_allocation(overlay, &area);
    // The overlay's window may be the toplevel's: its own place counts.
    if (!gtk_widget_get_has_window(overlay)) {
        // With the overlay at (0, 40) in that window, a pointer at (200, 100) becomes (200, 60),
        // which fits the width and height passed below.
        x -= area.x;
        y -= area.y;
    }
    const auto corner = rules::habits::hover_corner(x, y, area.width, area.height);
    // Only the side changes; the label stays at the bottom, where it was created.
    gtk_widget_set_halign(label, corner == rules::habits::HoverCorner::bottom_right ? GTK_ALIGN_END : GTK_ALIGN_START);
}

void show_link_target(GtkWidget* label, const std::optional<std::string>& text) {
    const bool shown = gtk_widget_get_visible(label);
    if (!text) {
        // Several events can report the same departure; only the one that hides the label is
        // logged.
        if (!shown) return;
        gtk_widget_hide(label);
        rules::startup::log_decision("the pointer left the link");
        return;
    }
    // Done before the text is compared: on the same link the pointer may have moved to the label's
    // side.
    place_link_target(label);
    if (shown && *text == gtk_label_get_text(GTK_LABEL(label))) return;
    // Set as plain text, so an & in an address isn't read as markup.
    gtk_label_set_text(GTK_LABEL(label), text->c_str());
    gtk_widget_show(label);
    rules::startup::log_decision("the pointer is on a link to " + text::for_log(*text));
}

void on_mouse_target_changed(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer label) {
    const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    show_link_target(GTK_WIDGET(label), rules::habits::hover_text(link));
}

// The link belonged to the page that goes: its address no longer says
// where a click leads.
void on_page_goes(WebKitWebView*, WebKitLoadEvent event, gpointer label) {
    // Until the commit the old page is still shown and its links still count, so the earlier load
    // events change nothing.
    if (event == WEBKIT_LOAD_COMMITTED) show_link_target(GTK_WIDGET(label), std::nullopt);
}

gboolean on_pointer_left_view(GtkWidget*, GdkEventCrossing*, gpointer label) {
    show_link_target(GTK_WIDGET(label), std::nullopt);
    // FALSE lets the view handle the event too.
    return FALSE;
}

// Another window on top (one of the app's own among them) takes the pointer
// without the view hearing that it left: the address would stay, naming a
// link the user no longer points at.
gboolean on_window_focus_lost(GtkWidget*, GdkEventFocus*, gpointer label) {
    show_link_target(GTK_WIDGET(label), std::nullopt);
    return FALSE;
}

// A page that changes its address in place (the web app's own routing) has
// put other links under the pointer.
void on_address_changed(WebKitWebView*, GParamSpec*, gpointer label) {
    show_link_target(GTK_WIDGET(label), std::nullopt);
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer label) {
    const std::string text = rules::zoom::percent_text(webkit_web_view_get_zoom_level(view));
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_show(GTK_WIDGET(label));
    rules::startup::log_decision("the zoom level shows " + text);
    // One hide per label: a change while shown starts the second again.
    if (guint timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(label), zoom_timer_key))) g_source_remove(timer);
    // Changes at 0 ms and 600 ms give one hide, at 1600 ms: the first timer is gone before this
    // one starts.
    const guint timer = g_timeout_add(zoom_shown_ms, [](gpointer data) -> gboolean {
        // The source ends with this call, so its id is forgotten first; otherwise the next change
        // would remove a source that no longer exists.
        g_object_set_data(G_OBJECT(data), zoom_timer_key, nullptr);
        gtk_widget_hide(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
    }, label);
    g_object_set_data(G_OBJECT(label), zoom_timer_key, GUINT_TO_POINTER(timer));
}

// The timer holds a bare pointer to the label and must not fire after it is gone. Clearing the id
// makes a repeated destroy harmless.
void on_zoom_label_destroyed(GtkWidget* label, gpointer) {
    if (guint timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(label), zoom_timer_key))) g_source_remove(timer);
    g_object_set_data(G_OBJECT(label), zoom_timer_key, nullptr);
}

// Puts an overlay where the view was, with the view inside it.
GtkWidget* wrap_in_overlay(GtkWidget* view) {
    GtkWidget* parent = gtk_widget_get_parent(view);
    GtkWidget* overlay = gtk_overlay_new();
    // Removing the view drops the parent's reference, which may be the last; this one keeps the
    // view alive until the overlay has its own.
    ObjectPtr<GtkWidget> held(GTK_WIDGET(g_object_ref(view)));
    gtk_container_remove(GTK_CONTAINER(parent), view);
    gtk_container_add(GTK_CONTAINER(overlay), view);
    // In a box the overlay must expand and fill, or the page would get no spare space.
    if (GTK_IS_BOX(parent))
        gtk_box_pack_start(GTK_BOX(parent), overlay, TRUE, TRUE, 0);
    else
        gtk_container_add(GTK_CONTAINER(parent), overlay);
    return overlay;
}

void add_overlay(GtkWidget* overlay, GtkWidget* child) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), child);
    // Clicks go through to the page below.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), child, TRUE);
}

}  // namespace

// The view must already have a parent. The overlay is not shown here, so a show from the caller
// has to follow.
void add_view_overlays(WebKitWebView* view) {
    GtkWidget* overlay = wrap_in_overlay(GTK_WIDGET(view));

    GtkWidget* link_target = overlay_label("link-target", GTK_ALIGN_START, GTK_ALIGN_END);
    // A long address loses its middle, so its host and its end stay readable.
    gtk_label_set_ellipsize(GTK_LABEL(link_target), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(link_target), 100);
    gtk_label_set_single_line_mode(GTK_LABEL(link_target), TRUE);
    add_overlay(overlay, link_target);
    // Connected through the label, the handlers go when it does, even if the view lives on.
    g_signal_connect_object(view, "mouse-target-changed", G_CALLBACK(on_mouse_target_changed), link_target,
                            GConnectFlags(0));
    g_signal_connect_object(view, "leave-notify-event", G_CALLBACK(on_pointer_left_view), link_target,
                            GConnectFlags(0));
    g_signal_connect_object(view, "load-changed", G_CALLBACK(on_page_goes), link_target, GConnectFlags(0));
    g_signal_connect_object(view, "notify::uri", G_CALLBACK(on_address_changed), link_target, GConnectFlags(0));
    // Looked up after the wrapping; a view not yet in a window gets no focus handler.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (gtk_widget_is_toplevel(window))
        g_signal_connect_object(window, "focus-out-event", G_CALLBACK(on_window_focus_lost), link_target,
                                GConnectFlags(0));

    GtkWidget* zoom_level = overlay_label("zoom-level", GTK_ALIGN_CENTER, GTK_ALIGN_START);
    add_overlay(overlay, zoom_level);
    g_signal_connect(zoom_level, "destroy", G_CALLBACK(on_zoom_label_destroyed), nullptr);
    g_signal_connect_object(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), zoom_level, GConnectFlags(0));
}

}  // namespace quarnel::shell
