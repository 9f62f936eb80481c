/*
 * Gives the window its keyboard commands and Ctrl+scroll zoom, and lays out the view with a find
 * bar above it. One Keys struct, made by add_window_keys and freed with the window, is the data of
 * nearly all handlers. Key presses change the view directly or open the find bar, which is built
 * on first use. Text typed there goes to WebKit's find controller, whose signals come back to fill
 * the match label. Zoom is only set on the view here, after the kept level has been read once at
 * the start.
 */
#include "main/window_keys.hpp"

#include <cstdlib>
#include <string>

#include "main/gobject_ptr.hpp"
#include "main/zoom.hpp"

namespace quarnel::main_window {
namespace {

using shell::ObjectPtr;

// Counting and searching share these options, so the number shown belongs to the same matches that
// are highlighted.
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint most_matches = 1000;

// Owned by the window; the widgets it points at are the window's children.
// A page may close the view while the window stays: then view is null.
struct Keys {
    GtkWindow* window;
    WebKitWebView* view;
    // Read once, in add_window_keys; nothing here writes to it.
    std::optional<std::filesystem::path> zoom_file;
    // State kept between scroll events; on_scroll resets it when a gesture ends or the modifiers
    // are no longer Ctrl alone, so nothing carries over into the next gesture.
    zoom::ScrollSteps scroll_steps{};
    GtkWidget* column = nullptr;
    // Made when first asked for: its widgets and icons cost start-up time.
    GtkWidget* find_bar = nullptr;
    // Set together with find_bar in make_find_bar, and null until then; the handlers that use
    // these two are connected there.
    GtkWidget* find_entry = nullptr;
    GtkWidget* match_count = nullptr;
};

// Callers check first that keys.view is not null.
WebKitFindController* finder(const Keys& keys) { return webkit_web_view_get_find_controller(keys.view); }

// The window's habits keep the level once it settled.
void set_zoom(const Keys& keys, double level) { webkit_web_view_set_zoom_level(keys.view, level); }

void show_match_count(const Keys& keys, guint count) {
    const std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
    gtk_label_set_text(GTK_LABEL(keys.match_count), text.c_str());
}

void on_search_changed(GtkSearchEntry* entry, gpointer data) {
    const auto& keys = *static_cast<Keys*>(data);
    if (!keys.view) return;
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    // An emptied entry ends the search and its highlights, and clears the label instead of showing
    // "0 matches".
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder(keys));
        gtk_label_set_text(GTK_LABEL(keys.match_count), "");
        return;
    }
    // Both calls return before there is a result: the count arrives in on_counted_matches, and a
    // search without a hit in on_failed_to_find.
    webkit_find_controller_count_matches(finder(keys), text, find_options, most_matches);
    webkit_find_controller_search(finder(keys), text, find_options, most_matches);
}

void on_counted_matches(WebKitFindController*, guint count, gpointer data) {
    show_match_count(*static_cast<Keys*>(data), count);
}

void on_failed_to_find(WebKitFindController*, gpointer data) { show_match_count(*static_cast<Keys*>(data), 0); }

void on_next_match(GtkWidget*, gpointer data) {
    const auto& keys = *static_cast<Keys*>(data);
    if (keys.view) webkit_find_controller_search_next(finder(keys));
}

void on_previous_match(GtkWidget*, gpointer data) {
    const auto& keys = *static_cast<Keys*>(data);
    if (keys.view) webkit_find_controller_search_previous(finder(keys));
}

// Shift+Enter is caught before the entry sees it and steps backwards. Plain Enter returns FALSE,
// so the entry handles it and emits "activate", which is connected to on_next_match.
gboolean on_find_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && shift) {
        on_previous_match(nullptr, data);
        return TRUE;
    }
    return FALSE;
}

// The property changes on opening and on closing; only closing, with the view still there, ends
// the search and gives the focus back to the page.
void on_find_bar_toggled(GObject* bar, GParamSpec*, gpointer data) {
    const auto& keys = *static_cast<Keys*>(data);
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)) || !keys.view) return;
    webkit_find_controller_search_finish(finder(keys));
    gtk_widget_grab_focus(GTK_WIDGET(keys.view));
}

GtkWidget* make_find_bar(Keys* keys);

void open_find_bar(Keys& keys) {
    if (!keys.find_bar) {
        // make_find_bar also stores the new bar in keys.find_bar, which the following lines rely
        // on. Packing puts it below the view, so it is then moved to position 0, above it.
        gtk_box_pack_start(GTK_BOX(keys.column), make_find_bar(&keys), FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(keys.column), keys.find_bar, 0);
        // The window is normally on screen by now, and widgets added later stay hidden until they
        // are shown.
        gtk_widget_show_all(keys.find_bar);
    }
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(keys.find_bar), TRUE);
    gtk_widget_grab_focus(keys.find_entry);
    // Text found before: search it again in the page as it is now.
    on_search_changed(GTK_SEARCH_ENTRY(keys.find_entry), &keys);
}

GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback on_click, Keys* keys) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    g_signal_connect(button, "clicked", on_click, keys);
    return button;
}

GtkWidget* make_find_bar(Keys* keys) {
    keys->find_entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(keys->find_entry), 30);
    keys->match_count = gtk_label_new("");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row), keys->find_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), icon_button("go-up-symbolic", "Previous match", G_CALLBACK(on_previous_match), keys),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), icon_button("go-down-symbolic", "Next match", G_CALLBACK(on_next_match), keys),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), keys->match_count, FALSE, FALSE, 6);

    keys->find_bar = gtk_search_bar_new();
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(keys->find_bar), TRUE);
    gtk_container_add(GTK_CONTAINER(keys->find_bar), row);
    // The entry sits inside a row and is not the bar's direct child, so the bar has to be told
    // which entry it works with.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(keys->find_bar), GTK_ENTRY(keys->find_entry));

    // GtkSearchEntry emits this a short while after the last keystroke, so fast typing does not
    // start a search for each letter.
    g_signal_connect(keys->find_entry, "search-changed", G_CALLBACK(on_search_changed), keys);
    g_signal_connect(keys->find_entry, "activate", G_CALLBACK(on_next_match), keys);
    g_signal_connect(keys->find_entry, "next-match", G_CALLBACK(on_next_match), keys);
    g_signal_connect(keys->find_entry, "previous-match", G_CALLBACK(on_previous_match), keys);
    g_signal_connect(keys->find_entry, "key-press-event", G_CALLBACK(on_find_entry_key), keys);
    g_signal_connect(keys->find_bar, "notify::search-mode-enabled", G_CALLBACK(on_find_bar_toggled), keys);
    // The controller ends with the view, before the window that owns keys.
    WebKitFindController* controller = finder(*keys);
    g_signal_connect(controller, "counted-matches", G_CALLBACK(on_counted_matches), keys);
    g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(on_failed_to_find), keys);
    return keys->find_bar;
}

// The print dialog runs a loop of its own: it starts from the main loop, not
// from inside the key event the engine handed back.
gboolean print_now(gpointer data) {
    // on_key_press took a reference for this call, so the view object still exists even if it was
    // destroyed while the call waited.
    ObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(data));
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view.get()));
    // For a view no longer in a window, GTK returns its topmost ancestor or the view itself, which
    // must not be cast to a GtkWindow.
    if (!gtk_widget_is_toplevel(window)) return G_SOURCE_REMOVE;
    ObjectPtr<WebKitPrintOperation> printing(webkit_print_operation_new(view.get()));
    webkit_print_operation_run_dialog(printing.get(), GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}

// Equal is accepted because on many layouts plus is Shift+equal, so Ctrl works there with or
// without Shift.
bool is_zoom_in(guint key) { return key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add; }
bool is_zoom_out(guint key) { return key == GDK_KEY_minus || key == GDK_KEY_underscore || key == GDK_KEY_KP_Subtract; }
// The keypad's 0 key sends KP_Insert while Num Lock is off.
bool is_zoom_reset(guint key) { return key == GDK_KEY_0 || key == GDK_KEY_KP_0 || key == GDK_KEY_KP_Insert; }

// Runs after the window has offered the key to the focused widget: the web
// view claims every key at first and hands back those the page didn't
// handle, so a page that takes Ctrl+F for itself keeps it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& keys = *static_cast<Keys*>(data);
    // The mask drops Caps Lock and Num Lock, which would otherwise make the comparison with Ctrl
    // alone fail.
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // Letters are compared in lower case, so Caps Lock does not turn Ctrl+Q into an unknown key.
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
    const bool only_control = modifiers == GDK_CONTROL_MASK;
    // Tested before the view, so quitting still works in a window whose page has closed its view.
    if (only_control && key == GDK_KEY_q) return gtk_widget_destroy(GTK_WIDGET(keys.window)), TRUE;
    if (!keys.view) return FALSE;
    const double level = webkit_web_view_get_zoom_level(keys.view);
    // Shift is allowed for these two because plus and underscore may need it; the other Ctrl
    // commands want Ctrl alone.
    if (control && (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) == 0) {
        if (is_zoom_in(key)) return set_zoom(keys, zoom::larger(level)), TRUE;
        if (is_zoom_out(key)) return set_zoom(keys, zoom::smaller(level)), TRUE;
    }
    if (only_control && is_zoom_reset(key)) return set_zoom(keys, zoom::default_level), TRUE;
    if (only_control && key == GDK_KEY_f) return open_find_bar(keys), TRUE;
    // The reference belongs to print_now, which runs later from the main loop.
    if (only_control && key == GDK_KEY_p) return g_idle_add(print_now, g_object_ref(keys.view)), TRUE;
    if ((modifiers == 0 && event->keyval == GDK_KEY_F5) || (only_control && key == GDK_KEY_r)) {
        webkit_web_view_reload(keys.view);
        return TRUE;
    }
    return FALSE;
}

// Positive means down. Wheel clicks count as one, smooth events bring their own fraction, and
// sideways scrolling gives 0.
double scroll_delta(const GdkEventScroll& event) {
    if (event.direction == GDK_SCROLL_UP) return -1;
    if (event.direction == GDK_SCROLL_DOWN) return 1;
    if (event.direction == GDK_SCROLL_SMOOTH) return event.delta_y;
    return 0;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto& keys = *static_cast<Keys*>(data);
    // Without exactly Ctrl the event is passed on, and the page scrolls as usual.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) {
        keys.scroll_steps.reset();
        return FALSE;
    }
    if (gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(event))) {
        keys.scroll_steps.reset();
        return TRUE;
    }
    const int steps = keys.scroll_steps.add(scroll_delta(*event));
    double level = webkit_web_view_get_zoom_level(keys.view);
    // Walks the zoom scale one step at a time: a count of 2 takes 1.0 to 1.1 and then 1.25, a
    // count of -1 takes it to 0.9, and 0 leaves the level as it is.
    for (int step = 0; step < std::abs(steps); ++step) level = steps > 0 ? zoom::larger(level) : zoom::smaller(level);
    set_zoom(keys, level);
    return TRUE;
}

}  // namespace

void add_window_keys(GtkWindow* window, WebKitWebView* view, std::optional<std::filesystem::path> zoom_file) {
    auto* keys = new Keys{window, view, std::move(zoom_file)};
    g_object_set_data_full(G_OBJECT(window), "quarnel-keys", keys, [](gpointer data) { delete static_cast<Keys*>(data); });
    if (keys->zoom_file) webkit_web_view_set_zoom_level(view, zoom::read_level(*keys->zoom_file));

    keys->column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view takes all spare height; the find bar is packed later without expanding and keeps
    // its natural height.
    gtk_box_pack_start(GTK_BOX(keys->column), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), keys->column);

    g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key_press), keys);
    // The window can outlive the view; the handlers that find null here leave the page alone.
    g_signal_connect_swapped(view, "destroy", G_CALLBACK(+[](Keys* owner) { owner->view = nullptr; }), keys);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), keys);
}

}  // namespace quarnel::main_window
