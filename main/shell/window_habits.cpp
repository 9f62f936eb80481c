#include "window_habits.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostics.hpp"
#include "desktop_style.hpp"
#include "rules/habits.hpp"
#include "rules/kept_file.hpp"
#include "rules/startup.hpp"
#include "rules/zoom.hpp"
#include "window_state.hpp"

namespace quarnel::shell {
namespace {

// A zoom walked with several key presses or one touchpad gesture, and a
// resize dragged across the screen, are written once, this long after their
// last change.
constexpr guint zoom_settles_ms = 500;
constexpr guint size_settles_ms = 1000;
constexpr GdkWindowState not_its_own_size =
    GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);

void report_not_kept(const char* what, const std::string& error) {
    diagnostics::write_line("quarnel-mail", std::string("the ") + what + " is not kept: " + error);
}

void write_zoom_soon(Habits& habits) {
    const double level = habits.zoom_level;
    Status started = habits.zoom.writer.write_soon([file = *habits.zoom.file, level] {
        if (Status saved = rules::zoom::write_level(file, level); !saved) return report_not_kept("zoom level", saved.error());
        rules::startup::log_decision("the zoom level " + rules::zoom::percent_text(level) + " is kept");
    });
    if (!started) report_not_kept("zoom level", started.error());
}

std::string size_words(const rules::habits::WindowSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height) + (size.maximized ? " maximised" : "");
}

void write_size_soon(Habits& habits) {
    if (habits.window_size == habits.written_size || !rules::habits::plausible(habits.window_size)) return;
    habits.written_size = habits.window_size;
    Status started = habits.size.writer.write_soon([file = *habits.size.file, size = habits.window_size] {
        if (Status saved = rules::habits::write_size(file, size); !saved) return report_not_kept("window size", saved.error());
        rules::startup::log_decision("the window size " + size_words(size) + " is kept");
    });
    if (!started) report_not_kept("window size", started.error());
}

// (Re)starts the settle timer of one habit; when it fires, write runs.
void settle(Kept& kept, guint after_ms, Habits& habits, void (*write)(Habits&)) {
    if (!kept.file) return;
    if (kept.timer) g_source_remove(kept.timer);
    struct Fire {
        Kept* kept;
        Habits* habits;
        void (*write)(Habits&);
    };
    kept.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, after_ms, [](gpointer data) -> gboolean {
        const auto& fire = *static_cast<Fire*>(data);
        fire.kept->timer = 0;
        fire.write(*fire.habits);
        return G_SOURCE_REMOVE;
    }, new Fire{&kept, &habits, write}, [](gpointer data) { delete static_cast<Fire*>(data); });
}

// Writes what waits for its timer now, then waits for the writer.
void finish(Kept& kept, Habits& habits, void (*write)(Habits&)) {
    if (kept.timer) {
        g_source_remove(kept.timer);
        kept.timer = 0;
        write(habits);
    }
    kept.writer.wait_until_written();
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& habits = *static_cast<Habits*>(data);
    if (habits.closed) return;
    habits.zoom_level = webkit_web_view_get_zoom_level(view);
    settle(habits.zoom, zoom_settles_ms, habits, write_zoom_soon);
}

gboolean on_configure(GtkWidget* window, GdkEventConfigure*, gpointer data) {
    auto& habits = *static_cast<Habits*>(data);
    // A maximised or tiled window's size is the screen's, not the user's.
    if (habits.closed || (habits.state & not_its_own_size)) return FALSE;
    gtk_window_get_size(GTK_WINDOW(window), &habits.window_size.width, &habits.window_size.height);
    settle(habits.size, size_settles_ms, habits, write_size_soon);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& habits = *static_cast<Habits*>(data);
    if (habits.closed) return FALSE;
    habits.state = event->new_window_state;
    habits.window_size.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    settle(habits.size, size_settles_ms, habits, write_size_soon);
    return FALSE;
}

// The largest work area of the display's monitors (0 by 0 when none is
// known): a remembered size beyond it is cut to it.
rules::habits::WindowSize largest_work_area(GtkWindow* window) {
    rules::habits::WindowSize largest{0, 0, false};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    for (int index = 0; display && index < gdk_display_get_n_monitors(display); ++index) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, index), &area);
        if (static_cast<long>(area.width) * area.height > static_cast<long>(largest.width) * largest.height)
            largest = {area.width, area.height, false};
    }
    return largest;
}

void restore_size(GtkWindow* window, Habits& habits) {
    if (!habits.size.file) return;
    const rules::habits::WindowSize kept = rules::habits::read_size(*habits.size.file);
    habits.written_size = kept;
    habits.window_size = rules::habits::fit_to_screen(kept, largest_work_area(window));
    gtk_window_set_default_size(window, habits.window_size.width, habits.window_size.height);
    if (!habits.window_size.maximized) return;
    gtk_window_maximize(window);
    // Until the window manager says otherwise: the first size it reports
    // is the screen's, which must not become the remembered one.
    habits.state = GDK_WINDOW_STATE_MAXIMIZED;
}

void paint_view_background(WebKitWebView* view) {
    const char* address = webkit_web_view_get_uri(view);
    const std::string colour(rules::habits::view_background(address ? address : "", desktop_colour_scheme()));
    GdkRGBA rgba;
    if (gdk_rgba_parse(&rgba, colour.c_str())) webkit_web_view_set_background_color(view, &rgba);
}

void on_page_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) paint_view_background(view);
}

void paint_window_background(GtkCssProvider* style) {
    const std::string css = "window { background-color: " +
                            std::string(rules::habits::start_page_background(desktop_colour_scheme())) + "; }";
    gtk_css_provider_load_from_data(style, css.c_str(), -1, nullptr);
}

// The start page's background from the first frame: behind the view until
// it paints, and the view's own while the start page shows; both follow the
// desktop when it switches between light and dark.
void paint_start_page_background(GtkWindow* window, WebKitWebView* view) {
    paint_view_background(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_page_committed), nullptr);
    g_autoptr(GtkCssProvider) style = gtk_css_provider_new();
    paint_window_background(style);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkSettings* settings = gtk_settings_get_default();
    for (const char* change : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
        g_signal_connect_object(settings, change, G_CALLBACK(+[](GtkSettings*, GParamSpec*, WebKitWebView* shown) {
                                    paint_view_background(shown);
                                }), view, GConnectFlags(0));
        g_signal_connect_object(settings, change, G_CALLBACK(+[](GtkSettings*, GParamSpec*, GtkCssProvider* painted) {
                                    paint_window_background(painted);
                                }), style, GConnectFlags(0));
    }
}

}  // namespace

void add_window_habits(WindowState& state, WebKitWebView* view, const KeptHabits& kept) {
    Habits* habits = &state.habits;
    GtkWindow* window = state.window;
    habits->zoom.file = kept.zoom_file;
    habits->zoom_level = webkit_web_view_get_zoom_level(view);
    habits->size.file = kept.size_file;

    restore_size(window, *habits);
    paint_start_page_background(window, view);
    add_view_overlays(state, view);

    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), habits);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), habits);
    // The view may outlive the window (a load waiting in the loop holds it).
    state.connections.connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), habits);
}

// Nothing is lost by closing right after a change, and no writer is still
// busy when the program ends.
void finish_habits(Habits& habits) {
    if (habits.zoom_shown.timer) g_source_remove(habits.zoom_shown.timer);
    habits.zoom_shown.timer = 0;
    if (habits.closed) return;
    habits.closed = true;
    finish(habits.zoom, habits, write_zoom_soon);
    finish(habits.size, habits, write_size_soon);
}

}  // namespace quarnel::shell
