/*
 * Restores a window's size and paints its first background, then remembers size and zoom while the
 * window lives. add_window_habits hangs one Habits struct on the window, and the signal handlers
 * share it. Size events only update memory, and the size is written once, on destroy. Zoom changes
 * go through a timer to a background keeper, and destroy hands over a change still waiting on that
 * timer. The starting zoom level is taken from the view as it is when add_window_habits runs.
 */
#include "main/window_habits.hpp"

#include <memory>
#include <string>

#include "main/habits.hpp"
#include "main/window_rules.hpp"
#include "main/zoom.hpp"

namespace quarnel::main_window {
namespace {

// A zoom walked with several key presses or one touchpad gesture is written
// once, this long after its last step.
constexpr guint zoom_settles_ms = 500;
// Any one of these bits makes on_configure leave the remembered size alone, so the size from
// before maximising is the one that gets written.
constexpr GdkWindowState not_its_own_size =
    GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);

// Owned by the window; what is not written yet is written when it goes.
struct Habits {
    // Empty when the size is not to be kept: it is then neither restored nor written.
    std::optional<std::filesystem::path> size_file;
    habits::WindowSize size = habits::default_size;
    // As last reported by window-state-event; zero until the first one, so earlier configure
    // events count as plain resizes.
    GdkWindowState state = GdkWindowState(0);
    // Null without a zoom file: the timer still runs, but keep_zoom_now then does nothing.
    std::unique_ptr<zoom::LevelKeeper> zoom_keeper{};
    double zoom_level = zoom::default_level;
    guint zoom_timer = 0;
    bool closed = false;
};

// A failure here means only that the keeper did not take the level; a failed write is reported by
// the callback made in zoom_keeper_for.
void keep_zoom_now(Habits& habits) {
    if (!habits.zoom_keeper) return;
    if (Status started = habits.zoom_keeper->keep(habits.zoom_level); !started)
        g_printerr("[quarnel-mail] the zoom level is not kept: %s\n", started.error().c_str());
}

gboolean on_zoom_settled(gpointer data) {
    auto& habits = *static_cast<Habits*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise the next
    // zoom change would remove a source that is gone.
    habits.zoom_timer = 0;
    keep_zoom_now(habits);
    return G_SOURCE_REMOVE;
}

// g_signal_connect_object passes a GObject as data, so on_zoom_changed receives the window and
// finds the Habits under this key.
constexpr const char* habits_key = "quarnel-habits";

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
    auto& habits = *static_cast<Habits*>(g_object_get_data(G_OBJECT(window), habits_key));
    // After destroy no new timer may start: it would point at a Habits that goes with the window.
    if (habits.closed) return;
    habits.zoom_level = webkit_web_view_get_zoom_level(view);
    // Each change restarts the wait: steps at 0, 200 and 400 ms lead to one write, at about 900
    // ms.
    if (habits.zoom_timer) g_source_remove(habits.zoom_timer);
    habits.zoom_timer = g_timeout_add(zoom_settles_ms, on_zoom_settled, &habits);
}

std::unique_ptr<zoom::LevelKeeper> zoom_keeper_for(const std::filesystem::path& file) {
    // The path is captured by value because the keeper outlives this call.
    return std::make_unique<zoom::LevelKeeper>([file](double level) {
        if (Status saved = zoom::write_level(file, level); !saved)
            g_printerr("[quarnel-mail] the zoom level is not kept: %s\n", saved.error().c_str());
        else
            window_rules::log_decision("the zoom level " + zoom::percent_text(level) + " is kept");
    });
}

void restore_size(GtkWindow* window, Habits& habits) {
    if (!habits.size_file) return;
    habits.size = habits::read_size(*habits.size_file);
    gtk_window_set_default_size(window, habits.size.width, habits.size.height);
    // The plain size is set first, so the window has a size to return to when it leaves the
    // maximised state.
    if (habits.size.maximized) gtk_window_maximize(window);
}

gboolean on_configure(GtkWidget* window, GdkEventConfigure*, gpointer data) {
    auto& habits = *static_cast<Habits*>(data);
    // A maximised or tiled window's size is the screen's, not the user's.
    if (habits.state & not_its_own_size) return FALSE;
    // Asked of the window rather than read from the event, whose size may include client-side
    // decorations; this is the measure gtk_window_set_default_size expects.
    gtk_window_get_size(GTK_WINDOW(window), &habits.size.width, &habits.size.height);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& habits = *static_cast<Habits*>(data);
    habits.state = event->new_window_state;
    habits.size.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

void write_size(const Habits& habits) {
    // Before "::" only the namespace habits is looked up, not the parameter of the same name.
    if (!habits.size_file || !habits::plausible(habits.size)) return;
    if (Status saved = habits::write_size(*habits.size_file, habits.size); !saved)
        g_printerr("[quarnel-mail] the window size is not kept: %s\n", saved.error().c_str());
    else
        window_rules::log_decision("the window size " + std::to_string(habits.size.width) + "x" +
                                   std::to_string(habits.size.height) + (habits.size.maximized ? " maximised" : "") +
                                   " is kept");
}

// The last zoom step is written before the program ends, and no writer is
// still busy when it does.
void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& habits = *static_cast<Habits*>(data);
    // GTK may emit destroy more than once; the second time there is nothing left to do.
    if (habits.closed) return;
    habits.closed = true;
    // A running timer means that the last level has not reached the keeper. The timer is cancelled
    // because it points at habits, and its work is done here at once.
    if (habits.zoom_timer) {
        g_source_remove(habits.zoom_timer);
        habits.zoom_timer = 0;
        keep_zoom_now(habits);
    }
    if (habits.zoom_keeper) habits.zoom_keeper->wait_until_written();
    write_size(habits);
}

// The start page's background from the first frame: behind the view until
// it paints, and the view's own until the page sets one.
void paint_start_page_background(GtkWindow* window, WebKitWebView* view) {
    gboolean prefers_dark = FALSE;
    g_autofree gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefers_dark, "gtk-theme-name",
                 &theme, nullptr);
    const std::string colour(habits::start_page_background(habits::colour_scheme(prefers_dark, theme ? theme : "")));
    GdkRGBA rgba;
    // A colour that does not parse leaves both the view and the window as they were.
    if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
    webkit_web_view_set_background_color(view, &rgba);
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    const std::string css = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void add_window_habits(GtkWindow* window, WebKitWebView* view, const KeptHabits& kept) {
    auto* habits = new Habits{kept.size_file};
    // The data is freed when the window is finalised, after its destroy handlers have run, so the
    // raw pointer given to the handlers below stays valid for them.
    g_object_set_data_full(G_OBJECT(window), habits_key, habits,
                           [](gpointer data) { delete static_cast<Habits*>(data); });
    if (kept.zoom_file) habits->zoom_keeper = zoom_keeper_for(*kept.zoom_file);
    habits->zoom_level = webkit_web_view_get_zoom_level(view);

    restore_size(window, *habits);
    paint_start_page_background(window, view);
    add_view_overlays(view);

    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), habits);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), habits);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), habits);
    // The view may outlive the window (a load waiting in the loop holds it):
    // the connection ends with the window.
    g_signal_connect_object(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), window, GConnectFlags(0));
}

}  // namespace quarnel::main_window
