/*
 * Takes a new window from the page's request to the screen, or turns it away. make_popup_view
 * builds and counts the view, show_popup_when_ready hangs a Showing on it, and the engine's
 * ready-to-show starts a script that reads who asked. on_origin_read, or on_popup_load where the
 * first page must decide, brings the verdict to on_judged, which gives the view a window or has it
 * destroyed from an idle callback. Navigations that leave the app can wait in the Showing until
 * then. Beside this, one gesture budget, fed by clicks and key presses, limits what pages may
 * open.
 */
#include "popups.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "rules/navigation.hpp"
#include "rules/startup.hpp"
#include "page_integration/page_integration.hpp"
#include "view_state.hpp"
#include "window_close.hpp"
#include "window_family.hpp"
#include "window_keys.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

constexpr int default_width = 960;
constexpr int default_height = 720;
constexpr int smallest_side = 320;
constexpr int widest = 1600;
constexpr int tallest = 1200;

// Raised in make_popup_view and lowered once per view when it is destroyed.
int popup_count = 0;

// What the page asked for with window.open's features, within bounds; a
// side too small to show a page means no usable size was asked for.
std::pair<int, int> popup_size(WebKitWebView* popup) {
    GdkRectangle asked{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &asked);
    // One side under 160 discards both: 150 x 600 becomes 960 x 720. Otherwise each side is
    // bounded by itself: 200 x 2000 becomes 320 x 1200.
    if (asked.width < smallest_side / 2 || asked.height < smallest_side / 2) return {default_width, default_height};
    return {std::clamp(asked.width, smallest_side, widest), std::clamp(asked.height, smallest_side, tallest)};
}

// Over the opener's window, a little down and right, inside the work area
// of the opener's monitor.
void place_over_opener(GtkWindow* window, int width, int height, GtkWidget* opener_view) {
    GtkWidget* opener = opener_view ? gtk_widget_get_toplevel(opener_view) : nullptr;
    // gtk_widget_get_toplevel returns the topmost widget even if that is no window, hence the
    // second check. Without a GdkWindow the opener isn't realized and has no monitor to ask for.
    if (!opener || !gtk_widget_is_toplevel(opener) || !gtk_widget_get_window(opener)) return;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(opener), &x, &y);
    GdkRectangle area{};
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(opener), gtk_widget_get_window(opener));
    if (!monitor) return;
    gdk_monitor_get_workarea(monitor, &area);
    // With a work area from 0 to 1920 and a width of 960, an opener at 100 gives 148, and one at
    // 1200 gives 1248, pulled back to 960. The inner max keeps the upper bound from falling below
    // the lower one, which std::clamp forbids; a window wider than the area starts at its left
    // edge.
    x = std::clamp(x + 48, area.x, std::max(area.x, area.x + area.width - width));
    y = std::clamp(y + 48, area.y, std::max(area.y, area.y + area.height - height));
    gtk_window_move(window, x, y);
}

// Owned by the window it points to, under title_key, so the pointer can't outlive its target.
struct Title {
    GtkWindow* window;
    std::string fallback;
};

void show_title(WebKitWebView* popup, const Title& title) {
    const gchar* page_title = webkit_web_view_get_title(popup);
    const std::string shown = rules::navigation::popup_title(page_title ? page_title : "", title.fallback);
    gtk_window_set_title(title.window, shown.c_str());
}

constexpr const char* title_key = "quarnel-title";

void on_title_changed(WebKitWebView* popup, GParamSpec*, gpointer window) {
    if (const auto* title = static_cast<const Title*>(g_object_get_data(G_OBJECT(window), title_key)))
        show_title(popup, *title);
}

// Marks a popup view that is about to be destroyed: on_judged then gives it no window, and a
// second request to close it does nothing.
constexpr const char* left_key = "quarnel-popup-left";

// A popup's way to the screen: its first document is judged, then the
// window comes. Owned by the popup view.
struct Showing {
    links::Places places;
    std::string fallback_title;
    // Set at the first ready-to-show, so that the origin is read only once.
    bool ready = false;
    // Leaves not_yet once, in on_judged, and doesn't change after that.
    enum class Judged { not_yet, app, foreign } judged = Judged::not_yet;
    // A window for an address of the app (not one its opener writes) whose
    // first document isn't of the app's origins (a link that doesn't give
    // the new window its opener) waits for that address's page instead.
    bool asked_for_address = false;
    // Set when the asker's origin didn't settle the matter and no page had committed yet;
    // on_popup_load then gives the verdict.
    bool waits_for_page = false;
    // Empty until the first page commits, then fixed: later pages don't change it.
    std::optional<bool> first_page_of_app{};
    // Navigations held back by leave_when_judged: run in order for a popup of the app, dropped
    // unrun for a foreign one.
    std::vector<std::function<void()>> held_leaves{};
    GWeakRef opener{};  // its view, which may go first

    // GObject keeps the address of a weak reference, so it is cleared before its memory goes. For
    // the same reason a Showing must stay where it was allocated and not be copied or moved.
    ~Showing() { g_weak_ref_clear(&opener); }
};

constexpr const char* showing_key = "quarnel-popup-showing";

// Null for a view that never went through show_popup_when_ready.
Showing* showing_of(WebKitWebView* view) {
    return static_cast<Showing*>(g_object_get_data(G_OBJECT(view), showing_key));
}

gboolean close_soon(gpointer data) {
    GtkWidget* popup = GTK_WIDGET(data);
    GtkWidget* window = gtk_widget_get_toplevel(popup);
    // A popup refused before it got a window is its own topmost widget, so then the view alone is
    // destroyed.
    gtk_widget_destroy(gtk_widget_is_toplevel(window) ? window : popup);
    return G_SOURCE_REMOVE;
}

void destroy_soon(WebKitWebView* popup) {
    // The reference keeps the view's memory valid until the callback has run, even if something
    // else destroys the view first.
    g_idle_add_full(G_PRIORITY_DEFAULT, close_soon, g_object_ref(popup), g_object_unref);
}

void put_in_window(WebKitWebView* popup, Showing& showing) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const auto [width, height] = popup_size(popup);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // Gives a new reference, or null when the opener's view is gone; the window then opens without
    // a parent, where the window manager puts it.
    if (auto* opener = static_cast<GtkWidget*>(g_weak_ref_get(&showing.opener))) {
        shell::open_as_child_of(GTK_WINDOW(window), opener);
        place_over_opener(GTK_WINDOW(window), width, height, opener);
        g_object_unref(opener);
    }
    auto* title = new Title{GTK_WINDOW(window), showing.fallback_title};
    g_object_set_data_full(G_OBJECT(window), title_key, title, [](gpointer held) { delete static_cast<Title*>(held); });
    show_title(popup, *title);
    // Tied to the window as well as to the view, so the handler is never called with a window that
    // no longer exists.
    g_signal_connect_object(popup, "notify::title", G_CALLBACK(on_title_changed), window, GConnectFlags(0));
    add_window_keys(GTK_WINDOW(window), popup, std::nullopt);
    close_through_page(GTK_WINDOW(window), popup, WindowRole::popup);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(popup));
}

}  // namespace

void close_popup_that_left(WebKitWebView* popup);

namespace {

void on_judged(WebKitWebView* popup, Showing::Judged judged) {
    Showing* showing = showing_of(popup);
    if (!showing || showing->judged != Showing::Judged::not_yet) return;
    showing->judged = judged;
    // Moved out before any of them runs, so a callback that comes back to this Showing can't
    // change the list under the loop.
    auto leaves = std::move(showing->held_leaves);
    if (judged == Showing::Judged::foreign) {
        rules::startup::log_decision("a new window is refused: a frame or page that isn't the app's own asked for it");
        close_popup_that_left(popup);
        return;
    }
    for (auto& leave : leaves) leave();
    // Checked after the held navigations have run, since one of them may have closed the popup; it
    // then never appears on screen.
    if (!g_object_get_data(G_OBJECT(popup), left_key)) put_in_window(popup, *showing);
}

// "<origin> <none|kept>", as on_ready_to_show asks: the asker's origin and
// whether it kept a handle to the window.
rules::navigation::PopupOpener judge_answer(const links::Places& places, JSCValue* answer) {
    // Splits at the last space: "null kept" gives the origin "null" and a kept handle.
    g_autofree gchar* text = answer && jsc_value_is_string(answer) ? jsc_value_to_string(answer) : nullptr;
    std::string origin = text ? text : "";
    const std::size_t space = origin.rfind(' ');
    // A failed script or an answer that isn't a string leaves the text empty, which has no space
    // and so counts as foreign.
    if (space == std::string::npos) return rules::navigation::PopupOpener::foreign;
    const auto handle = origin.compare(space + 1, std::string::npos, "none") == 0
                            ? rules::navigation::OpenerHandle::none
                            : rules::navigation::OpenerHandle::kept;
    origin.resize(space);
    return rules::navigation::judge_popup_origin(places, parsed_or_none(origin.c_str()), handle);
}

void on_origin_read(GObject* view, GAsyncResult* result, gpointer) {
    auto* popup = WEBKIT_WEB_VIEW(view);
    g_autoptr(GError) error = nullptr;
    ObjectPtr<JSCValue> answer(webkit_web_view_evaluate_javascript_finish(popup, result, &error));
    Showing* showing = showing_of(popup);
    if (!showing) return;
    const auto opener = judge_answer(showing->places, answer.get());
    const bool app = opener == rules::navigation::PopupOpener::app;
    // The verdicts app and foreign are final here. Any other answer counts as foreign too, unless
    // the window was asked for with an address: then that address's page decides.
    if (app || opener == rules::navigation::PopupOpener::foreign || !showing->asked_for_address) {
        on_judged(popup, app ? Showing::Judged::app : Showing::Judged::foreign);
    } else if (showing->first_page_of_app) {
        // The page committed while the script was still running, so its result is already there.
        on_judged(popup, *showing->first_page_of_app ? Showing::Judged::app : Showing::Judged::foreign);
    } else {
        // From here on only on_popup_load can bring the verdict.
        showing->waits_for_page = true;
    }
}

// Whatever a document written before showed, the page that commits now
// is what the window would show.
void on_popup_load(WebKitWebView* popup, WebKitLoadEvent event, gpointer) {
    Showing* showing = showing_of(popup);
    // Only the first commit counts. It is recorded even when nobody waits for it yet, because
    // on_origin_read may need it later.
    if (event != WEBKIT_LOAD_COMMITTED || !showing || showing->first_page_of_app) return;
    const auto page = links::parse(webkit_web_view_get_uri(popup) ? webkit_web_view_get_uri(popup) : "");
    showing->first_page_of_app = page && rules::navigation::is_trusted_page(showing->places, *page);
    if (showing->waits_for_page)
        on_judged(popup, *showing->first_page_of_app ? Showing::Judged::app : Showing::Judged::foreign);
}

// The first document of a new window has the origin of the document that
// asked for it, and window.opener is the asker's handle unless the window
// was opened without one. Read in the window's own world, so that the page
// can't answer.
void on_ready_to_show(WebKitWebView* popup, gpointer) {
    Showing* showing = showing_of(popup);
    if (!showing || showing->ready) return;  // the engine may say it twice
    showing->ready = true;
    const std::string world(page_integration::script_world);
    webkit_web_view_evaluate_javascript(popup, "self.origin + (window.opener === null ? ' none' : ' kept')", -1,
                                        world.c_str(), nullptr, nullptr, on_origin_read, nullptr);
}

// One budget for all views: a click in one window counts for a request from another.
rules::navigation::GestureBudget& gesture_budget() {
    static rules::navigation::GestureBudget budget;
    return budget;
}

// Only counts the click; FALSE passes the event on to the page.
gboolean on_click(GtkWidget*, GdkEvent*, gpointer) {
    gesture_budget().user_input();
    return FALSE;
}

// Owned by the view.
constexpr const char* held_keys_key = "quarnel-held-keys";

// Needs count_user_gestures to have run for this view, as the pointer isn't checked.
rules::navigation::HeldKeys& held_keys(GtkWidget* view) {
    return *static_cast<rules::navigation::HeldKeys*>(g_object_get_data(G_OBJECT(view), held_keys_key));
}

gboolean on_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
    // The hardware code names the physical key, so press and release match even if Shift changes
    // in between, where the key values would be A and then a.
    if (held_keys(view).press(event->hardware_keycode)) gesture_budget().user_input();
    return FALSE;
}

gboolean on_key_release(GtkWidget* view, GdkEventKey* event, gpointer) {
    held_keys(view).release(event->hardware_keycode);
    return FALSE;
}

gboolean on_focus_out(GtkWidget* view, GdkEvent*, gpointer) {
    // A key let go while another widget has the focus sends no release here and would otherwise
    // stay held.
    held_keys(view).release_all();
    return FALSE;
}

}  // namespace

void close_popup_that_left(WebKitWebView* popup) {
    if (g_object_get_data(G_OBJECT(popup), left_key)) return;
    g_object_set_data(G_OBJECT(popup), left_key, GINT_TO_POINTER(1));
    // Not from inside the engine's decision.
    destroy_soon(popup);
}

WebKitWebView* make_popup_view(WebKitWebView* opener, WebKitUserContentManager* content) {
    // The relation and the content manager can only be given at construction, and WebKit wants a
    // window that a page asked for to be related to the asking view.
    auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                               content, "settings", webkit_web_view_get_settings(opener), nullptr));
    ++popup_count;
    // The engine may run a view's destruction more than once.
    g_signal_connect(popup, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                         if (g_object_get_data(G_OBJECT(view), "quarnel-popup-counted")) return;
                         g_object_set_data(G_OBJECT(view), "quarnel-popup-counted", GINT_TO_POINTER(1));
                         --popup_count;
                     }), nullptr);
    return popup;
}

// To be called before the engine can report the view ready: a ready-to-show that comes before
// these handlers are connected is lost, and the popup would never be judged or shown.
void show_popup_when_ready(WebKitWebView* popup, WebKitWebView* opener, const links::Places& places,
                           std::string title, Requested requested) {
    auto* showing = new Showing{.places = places,
                                .fallback_title = std::move(title),
                                .asked_for_address = requested == Requested::address};
    g_weak_ref_init(&showing->opener, opener);
    g_object_set_data_full(G_OBJECT(popup), showing_key, showing,
                           [](gpointer data) { delete static_cast<Showing*>(data); });
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
    g_signal_connect(popup, "load-changed", G_CALLBACK(on_popup_load), nullptr);
}

void leave_when_judged(WebKitWebView* view, Hold from, std::function<void()> leave) {
    Showing* showing = showing_of(view);
    // A view that is no popup, or one already accepted, leaves at once.
    if (!showing || showing->judged == Showing::Judged::app) return leave();
    // Here the verdict may itself be waiting for the first page to commit, so the redirect isn't
    // held for it.
    if (from == Hold::server_redirect && showing->asked_for_address && !showing->first_page_of_app) return leave();
    // For a popup already judged foreign the navigation is dropped, as its view is going away.
    if (showing->judged == Showing::Judged::not_yet) showing->held_leaves.push_back(std::move(leave));
}

// Also counts views that are still waiting for a verdict and have no window yet.
int open_popups() { return popup_count; }

// Call it once per view: a second call would connect the handlers again and count each click
// twice. The held keys are stored first because the key handlers read them unchecked.
void count_user_gestures(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), held_keys_key, new rules::navigation::HeldKeys,
                           [](gpointer keys) { delete static_cast<rules::navigation::HeldKeys*>(keys); });
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_click), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_release), nullptr);
    g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
}

// False also while the verdict is still open.
bool opened_by_app(WebKitWebView* view) {
    const Showing* showing = showing_of(view);
    return showing && showing->judged == Showing::Judged::app;
}

bool gesture_allows(rules::navigation::GestureBudget::Use use, const std::string& what) {
    using Answer = rules::navigation::GestureBudget::Answer;
    const Answer answer = gesture_budget().take(use);
    // Only a refusal is logged, but every answer other than allowed returns false.
    if (answer == Answer::refused)
        rules::startup::log_decision(what + (use == rules::navigation::GestureBudget::Use::new_window
                                               ? " is refused: one new window per click"
                                               : " is not opened: one address on the desktop per click"));
    return answer == Answer::allowed;
}

}  // namespace quarnel::shell
