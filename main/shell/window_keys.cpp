/*
 * Turns key presses and Ctrl+scroll into closing, zooming, finding, printing and reloading. Keys
 * meet two handlers on the window: one before the focused widget for closing, one after it for the
 * rest. The handlers share the FindAndZoom inside WindowState, whose view pointer goes null when
 * the view is destroyed or the keys are stopped. The find bar is built at the first Ctrl+F and
 * then reused; its searches go to the engine's find controller, which reports back through signals
 * that fill the label.
 */
#include "window_keys.hpp"

#include <cstdlib>
#include <string>

#include "gobject_ptr.hpp"
#include "window_close.hpp"
#include "window_state.hpp"
#include "rules/zoom.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

// Counting and searching take the same options and limit, so that the number shown fits the
// matches marked.
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint most_matches = 1000;

WebKitFindController* finder(const FindAndZoom& tools) { return webkit_web_view_get_find_controller(tools.view); }

// The window's habits keep the level once it settled.
void set_zoom(const FindAndZoom& tools, double level) { webkit_web_view_set_zoom_level(tools.view, level); }

void show_match_count(const FindAndZoom& tools, guint count) {
    // A count of 0 gives "0 matches", which is also how a failed search is shown.
    const std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
    gtk_label_set_text(GTK_LABEL(tools.match_count), text.c_str());
}

void on_search_changed(GtkSearchEntry* entry, gpointer data) {
    const auto& tools = *static_cast<FindAndZoom*>(data);
    if (!tools.view) return;
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    // An emptied entry ends the search, which takes the marks off the page, and blanks the label
    // instead of showing "0 matches".
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder(tools));
        gtk_label_set_text(GTK_LABEL(tools.match_count), "");
        return;
    }
    // Two separate requests: this one only counts and is answered later in on_counted_matches; the
    // next one marks and selects, and on_failed_to_find hears when nothing is there.
    webkit_find_controller_count_matches(finder(tools), text, find_options, most_matches);
    webkit_find_controller_search(finder(tools), text, find_options, most_matches);
}

void on_counted_matches(WebKitFindController*, guint count, gpointer data) {
    show_match_count(*static_cast<FindAndZoom*>(data), count);
}

void on_failed_to_find(WebKitFindController*, gpointer data) { show_match_count(*static_cast<FindAndZoom*>(data), 0); }

void on_next_match(GtkWidget*, gpointer data) {
    const auto& tools = *static_cast<FindAndZoom*>(data);
    if (tools.view) webkit_find_controller_search_next(finder(tools));
}

void on_previous_match(GtkWidget*, gpointer data) {
    const auto& tools = *static_cast<FindAndZoom*>(data);
    if (tools.view) webkit_find_controller_search_previous(finder(tools));
}

gboolean on_find_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    // Plain Enter falls through to the entry, whose "activate" signal goes to the next match; with
    // Shift it must be taken here, or it would go forward too.
    if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && shift) {
        on_previous_match(nullptr, data);
        return TRUE;
    }
    return FALSE;
}

// Escape closes the bar wherever in it the keyboard is: the entry closes it
// itself, its buttons would not.
gboolean on_find_bar_key(GtkWidget* bar, GdkEventKey* event, gpointer) {
    // The mask leaves out Num Lock and Caps Lock, so Escape works with either on, while
    // Shift+Escape is passed along.
    if (event->keyval != GDK_KEY_Escape || (event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar), FALSE);
    return TRUE;
}

void on_find_bar_toggled(GObject* bar, GParamSpec*, gpointer data) {
    const auto& tools = *static_cast<FindAndZoom*>(data);
    // The property changes on opening as well as on closing; only closing ends the search and
    // gives the keyboard back to the page.
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)) || !tools.view) return;
    webkit_find_controller_search_finish(finder(tools));
    gtk_widget_grab_focus(GTK_WIDGET(tools.view));
}

GtkWidget* make_find_bar(WindowState& state);

void open_find_bar(WindowState& state) {
    FindAndZoom& tools = state.keys;
    // make_find_bar sets tools.find_bar itself, which the two lines after it rely on. The bar is
    // packed last in the column and then moved to place 0, above the view.
    if (!tools.find_bar) {
        gtk_box_pack_start(GTK_BOX(tools.column), make_find_bar(state), FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(tools.column), tools.find_bar, 0);
        gtk_widget_show_all(tools.find_bar);
    }
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(tools.find_bar), TRUE);
    // Ctrl+F with the bar already open also comes here: nothing is rebuilt, the keyboard just
    // returns to the entry.
    gtk_widget_grab_focus(tools.find_entry);
    // Text found before: search it again in the page as it is now.
    on_search_changed(GTK_SEARCH_ENTRY(tools.find_entry), &tools);
}

// What a screen reader calls a control that shows only an icon. Set as a
// property, so that the program needs no symbol of the accessibility
// toolkit's own library, which the AppImage doesn't count on.
void name_for_screen_readers(GtkWidget* widget, const char* name) {
    g_object_set(gtk_widget_get_accessible(widget), "accessible-name", name, nullptr);
}

// The bar's own close button, an icon that the toolkit gives no name.
void name_close_button(GtkWidget* widget, gpointer own_row) {
    // The row built here has its names already; without this stop its Previous and Next buttons
    // would be renamed as close buttons.
    if (widget == own_row) return;
    if (GTK_IS_BUTTON(widget))
        name_for_screen_readers(widget, "Close the find bar");
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), name_close_button, own_row);
}

GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback on_click, FindAndZoom* tools) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    name_for_screen_readers(button, tooltip);
    g_signal_connect(button, "clicked", on_click, tools);
    return button;
}

// Fills find_entry, match_count and find_bar in state.keys and leaves packing the bar to the
// caller. The handlers get the bare address of state.keys, so state must not move or go while the
// bar's widgets can still signal.
GtkWidget* make_find_bar(WindowState& state) {
    FindAndZoom* tools = &state.keys;
    tools->find_entry = gtk_search_entry_new();
    name_for_screen_readers(tools->find_entry, "Find in page");
    gtk_entry_set_width_chars(GTK_ENTRY(tools->find_entry), 30);
    tools->match_count = gtk_label_new("");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row), tools->find_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row),
                       icon_button("go-up-symbolic", "Previous match", G_CALLBACK(on_previous_match), tools), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), icon_button("go-down-symbolic", "Next match", G_CALLBACK(on_next_match), tools),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), tools->match_count, FALSE, FALSE, 6);

    tools->find_bar = gtk_search_bar_new();
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(tools->find_bar), TRUE);
    gtk_container_add(GTK_CONTAINER(tools->find_bar), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(tools->find_bar), GTK_ENTRY(tools->find_entry));
    // forall, unlike foreach, also visits a container's internal children, and the close button is
    // one of those.
    gtk_container_forall(GTK_CONTAINER(tools->find_bar), name_close_button, row);

    // "search-changed" comes a short moment after the last keystroke, so a quickly typed word
    // isn't searched letter by letter. These signals end with the bar's own widgets and need no
    // entry in state.connections.
    g_signal_connect(tools->find_entry, "search-changed", G_CALLBACK(on_search_changed), tools);
    g_signal_connect(tools->find_entry, "activate", G_CALLBACK(on_next_match), tools);
    g_signal_connect(tools->find_entry, "next-match", G_CALLBACK(on_next_match), tools);
    g_signal_connect(tools->find_entry, "previous-match", G_CALLBACK(on_previous_match), tools);
    g_signal_connect(tools->find_entry, "key-press-event", G_CALLBACK(on_find_entry_key), tools);
    g_signal_connect(tools->find_bar, "notify::search-mode-enabled", G_CALLBACK(on_find_bar_toggled), tools);
    g_signal_connect(tools->find_bar, "key-press-event", G_CALLBACK(on_find_bar_key), nullptr);
    // The controller goes with the view, which may outlive the window.
    WebKitFindController* controller = finder(*tools);
    state.connections.connect(controller, "counted-matches", G_CALLBACK(on_counted_matches), tools);
    state.connections.connect(controller, "failed-to-find-text", G_CALLBACK(on_failed_to_find), tools);
    return tools->find_bar;
}

// The print dialog runs a loop of its own: it starts from the main loop, not
// from inside the key event the engine handed back.
gboolean print_now(gpointer data) {
    // The reference taken in on_key_press keeps the view alive until this runs, even if its window
    // closed in between.
    ObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(data));
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view.get()));
    // A view that has left its window has no parent to offer the dialog, so nothing is printed.
    if (!gtk_widget_is_toplevel(window)) return G_SOURCE_REMOVE;
    ObjectPtr<WebKitPrintOperation> printing(webkit_print_operation_new(view.get()));
    webkit_print_operation_run_dialog(printing.get(), GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}

// On a US keyboard plus is Shift with the equal key, so accepting equal lets Ctrl zoom in without
// Shift. Underscore below is likewise the shifted minus.
bool is_zoom_in(guint key) { return key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add; }
bool is_zoom_out(guint key) { return key == GDK_KEY_minus || key == GDK_KEY_underscore || key == GDK_KEY_KP_Subtract; }
// With Num Lock off, the keypad's zero arrives as KP_Insert.
bool is_zoom_reset(guint key) { return key == GDK_KEY_0 || key == GDK_KEY_KP_0 || key == GDK_KEY_KP_Insert; }

// Runs before the page sees the key: closing must work whatever the page's
// script does, and a busy page would hold the key for as long as it runs.
gboolean on_closing_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    // An exact comparison: Ctrl+Shift+W is not a closing key and goes on to the page.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    // With Caps Lock on, Ctrl+W arrives as a capital W; lowering it keeps the shortcut working.
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_q) return ask_to_quit(), TRUE;
    if (key == GDK_KEY_w) return ask_to_close(state.window), TRUE;
    return FALSE;
}

// Runs after the window has offered the key to the focused widget: the web
// view claims every key at first and hands back those the page didn't
// handle, so a page that takes Ctrl+F for itself keeps it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    auto& tools = state.keys;
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
    const bool only_control = modifiers == GDK_CONTROL_MASK;
    if (!tools.view) return FALSE;
    const double level = webkit_web_view_get_zoom_level(tools.view);
    // Shift is allowed because plus may need it: Ctrl+Shift+equal zooms in, while Ctrl+Alt+plus
    // leaves the Alt bit over and is passed on. The other shortcuts want Ctrl alone.
    if (control && (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) == 0) {
        if (is_zoom_in(key)) return set_zoom(tools, rules::zoom::larger(level)), TRUE;
        if (is_zoom_out(key)) return set_zoom(tools, rules::zoom::smaller(level)), TRUE;
    }
    if (only_control && is_zoom_reset(key)) return set_zoom(tools, rules::zoom::default_level), TRUE;
    if (only_control && key == GDK_KEY_f) return open_find_bar(state), TRUE;
    // print_now runs later from the main loop, so the view is given a reference of its own to last
    // until then.
    if (only_control && key == GDK_KEY_p) return g_idle_add(print_now, g_object_ref(tools.view)), TRUE;
    if ((modifiers == 0 && event->keyval == GDK_KEY_F5) || (only_control && key == GDK_KEY_r)) {
        webkit_web_view_reload(tools.view);
        return TRUE;
    }
    return FALSE;
}

// Down is positive. A wheel notch counts as one whole step, a smooth event brings its own vertical
// amount, often a fraction, and sideways scrolling counts as 0.
double scroll_delta(const GdkEventScroll& event) {
    if (event.direction == GDK_SCROLL_UP) return -1;
    if (event.direction == GDK_SCROLL_DOWN) return 1;
    if (event.direction == GDK_SCROLL_SMOOTH) return event.delta_y;
    return 0;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto& tools = *static_cast<FindAndZoom*>(data);
    // Without Ctrl the page scrolls as usual, and any part of a step gathered so far is dropped,
    // so that the next zoom starts afresh.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) {
        tools.scroll_steps.reset();
        return FALSE;
    }
    // The fingers have left the touchpad: what remains of this gesture must not count towards the
    // next one.
    if (gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(event))) {
        tools.scroll_steps.reset();
        return TRUE;
    }
    // The level is walked step by step from the view's present one: 3 applies larger three times,
    // -2 applies smaller twice, and 0 sets the same level again.
    const int steps = tools.scroll_steps.add(scroll_delta(*event));
    double level = webkit_web_view_get_zoom_level(tools.view);
    for (int step = 0; step < std::abs(steps); ++step) level = steps > 0 ? rules::zoom::larger(level) : rules::zoom::smaller(level);
    set_zoom(tools, level);
    return TRUE;
}

// The window can still get keys after its view is gone; the null pointer is what on_key_press and
// the find handlers test for.
void on_view_destroyed(GtkWidget*, gpointer data) { static_cast<FindAndZoom*>(data)->view = nullptr; }

}  // namespace

// Expects state.keys.view to be set and state to stay at its address while the window lives, since
// the handlers hold pointers into it. Without a zoom file the view keeps the level it has.
void add_window_keys(WindowState& state, std::optional<std::filesystem::path> zoom_file) {
    FindAndZoom* tools = &state.keys;
    WebKitWebView* view = tools->view;
    tools->zoom_file = std::move(zoom_file);
    if (tools->zoom_file) webkit_web_view_set_zoom_level(view, rules::zoom::read_level(*tools->zoom_file));

    tools->column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view takes all spare height, so the find bar, packed later without expanding, gets only
    // what it needs.
    gtk_box_pack_start(GTK_BOX(tools->column), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(state.window), tools->column);

    // When this first handler returns TRUE the signal stops, and neither the page nor the handler
    // connected after it sees the key.
    g_signal_connect(state.window, "key-press-event", G_CALLBACK(on_closing_key), &state);
    g_signal_connect_after(state.window, "key-press-event", G_CALLBACK(on_key_press), &state);
    state.connections.connect(view, "destroy", G_CALLBACK(on_view_destroyed), tools);
    state.connections.connect(view, "scroll-event", G_CALLBACK(on_scroll), tools);
}

// Only the pointer is cleared: the find bar stays in place but its searches do nothing, while
// Ctrl+W and Ctrl+Q, which don't look at the view pointer, still work.
void stop_keys(FindAndZoom& keys) { keys.view = nullptr; }

}  // namespace quarnel::shell
