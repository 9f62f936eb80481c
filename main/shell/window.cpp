#include "window.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "window_downloads.hpp"
#include "file_drops.hpp"
#include "gobject_ptr.hpp"
#include "gpu_choice.hpp"
#include "rules/habits.hpp"
#include "window_navigation.hpp"
#include "page_commands.hpp"
#include "popups.hpp"
#include "recovery.hpp"
#include "server_probe.hpp"
#include "view_state.hpp"
#include "web_context.hpp"
#include "window_close.hpp"
#include "window_habits.hpp"
#include "window_keys.hpp"
#include "window_printing.hpp"
#include "rules/startup.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

constexpr int inner_width = rules::habits::default_size.width;
constexpr int inner_height = rules::habits::default_size.height;
constexpr int minimum_width = rules::habits::minimum_size.width;
constexpr int minimum_height = rules::habits::minimum_size.height;

void connect_common_handlers(WebKitWebView* view, ViewState* state);

WebKitWebView* open_popup(const ViewState& opener_state, WebKitWebView* opener, const std::string& shown,
                          Requested requested) {
    rules::startup::log_decision(shown + " opens in a new window of the app");
    ObjectPtr<WebKitUserContentManager> content(make_content_manager(*opener_state.scripts));
    WebKitWebView* popup = make_popup_view(opener, content.get());
    // Its own state, with the same rules; what the start page needs to
    // recover a lost page is the main window's alone.
    auto* state = new ViewState{.app = opener_state.app,
                                .places = opener_state.places,
                                .commands = opener_state.commands,
                                .spelling_started = true,
                                .popup = true,
                                .scripts = opener_state.scripts};
    attach_view_state(popup, state);
    connect_common_handlers(popup, state);
    answer_page_commands(popup, content.get());
    show_popup_when_ready(popup, opener, opener_state.places, opener_state.app->product_name(), requested);
    return popup;
}

// window.open() comes here without a policy decision; an allowed new-window
// decision comes here after it.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const auto& state = *static_cast<const ViewState*>(data);
    const auto requested = EngineAddress::of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (!new_window_in_app(state, view, requested)) {
        handle_new_window(requested);
        return nullptr;
    }
    const std::string shown = requested.empty() ? std::string("about:blank") : requested.for_log();
    if (open_popups() >= rules::navigation::most_popups) {
        rules::startup::log_decision(shown + " is refused: " + std::to_string(rules::navigation::most_popups) +
                                   " windows of the app are open");
        return nullptr;
    }
    if (!gesture_allows(rules::navigation::GestureBudget::Use::new_window, shown)) return nullptr;
    const bool blank = requested.empty() || (requested.parsed && requested.parsed->scheme() == "about");
    return GTK_WIDGET(open_popup(state, view, shown, blank ? Requested::blank : Requested::address));
}

// The views' settings. No page is kept for going back to it: the engine
// would show it again as it was when it left, scripts and all. A webmail
// that shows "Loading..." while it leaves its list for compose, and whose
// compose window then sends it back (history.back()), stayed busy for good;
// browsers that don't keep such pages (they are served "no-store") load
// the list anew.
WebKitSettings* view_settings() {
    WebKitSettings* settings = make_settings();
    webkit_settings_set_enable_page_cache(settings, FALSE);
    return settings;
}

void log_spell_checking(const std::string& languages) {
    rules::startup::log_decision(languages.empty() ? std::string("spell checking is off: no dictionary for the locale")
                                                 : "spell checking in " + languages);
}

// Loading the dictionaries takes a while; nobody writes before the mail web
// app is there, so they are loaded after its first page.
void start_spell_checking_soon(WebKitWebView* view) {
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer data) -> gboolean {
        log_spell_checking(shell::enable_spell_checking(static_cast<WebKitWebContext*>(data)));
        return G_SOURCE_REMOVE;
    }, g_object_ref(webkit_web_view_get_context(view)), g_object_unref);
}

// The page-load handler.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& state = *static_cast<ViewState*>(data);
    if (event == WEBKIT_LOAD_STARTED) forget_load_failed(view);
    if (event == WEBKIT_LOAD_COMMITTED) state.shown = parsed_or_none(webkit_web_view_get_uri(view));
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (take_load_failed(view)) return;
    const auto page = EngineAddress::of(webkit_web_view_get_uri(view));
    const bool web_page = is_trusted_web_page(state, page.parsed);
    rules::startup::log_timing(web_page ? "page loaded" : "start page loaded");
    if (!state.spelling_started && web_page) {
        state.spelling_started = true;
        start_spell_checking_soon(view);
    }
    // A popup whose first load only passed an address on has no page.
    if (rules::startup::decision_log_enabled() && !page.empty())
        rules::startup::log_decision("loaded " + page.for_log());
}

// The steps of start-up that the benchmark reads: the window on screen and
// the first drawing of the view once the start page is committed.
void connect_timing(GtkWidget* window, GtkWidget* view) {
    if (!rules::startup::timing_enabled()) return;
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         rules::startup::log_timing("window shown");
                         return FALSE;
                     }), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED && !g_object_get_data(G_OBJECT(web_view), "quarnel-painted"))
                             g_object_set_data(G_OBJECT(web_view), "quarnel-painted", GINT_TO_POINTER(1));
                     }), nullptr);
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) -> gboolean {
                               if (g_object_get_data(G_OBJECT(widget), "quarnel-painted") == GINT_TO_POINTER(1)) {
                                   g_object_set_data(G_OBJECT(widget), "quarnel-painted", GINT_TO_POINTER(2));
                                   rules::startup::log_timing("start page painted");
                               }
                               return FALSE;
                           }), nullptr);
}

// The rules every view of the app follows, the main window's and popups'.
void connect_common_handlers(WebKitWebView* view, ViewState* state) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(view, "create", G_CALLBACK(on_create), state);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
    remember_last_page(view, state);
    take_file_drops(view);
    count_user_gestures(view);
    answer_page_print_requests(view);
}

}  // namespace

Result<GtkWidget*> open_window(shell::Application& app, const links::Places& places) {
    const std::string key = page_integration::make_run_key();
    auto scripts = std::make_shared<const PageScripts>(page_scripts(app, places, key));
    auto state = std::make_unique<ViewState>(ViewState{
        .app = app.handle(),
        .places = places,
        .commands = page_integration::CommandLayer(key, places, {.open_url = [](const links::Url& address) {
                                                       if (gesture_allows(rules::navigation::GestureBudget::Use::desktop,
                                                                          rules::startup::loggable(address)))
                                                           hand_to_desktop(address);
                                                   }}),
        .scripts = scripts});
    ObjectPtr<WebKitUserContentManager> content(make_content_manager(*scripts));
    ObjectPtr<WebKitSettings> settings(view_settings());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                              "user-content-manager", content.get(), "settings", settings.get(),
                                              nullptr));
    if (!view) return fail("the web view could not be created");
    ViewState* held = state.release();
    attach_view_state(view, held);
    connect_common_handlers(view, held);
    recover_lost_pages(view, held);
    answer_page_commands(view, content.get());
    place_downloads(app.web_context());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), app.context().product_name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), inner_width, inner_height);
    GdkGeometry minimum{};
    minimum.min_width = minimum_width;
    minimum.min_height = minimum_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    KeptHabits kept;
    if (const auto& folder = app.data_folder()) kept = {.zoom_file = *folder / "zoom", .size_file = *folder / "window"};
    add_window_keys(GTK_WINDOW(window), view, kept.zoom_file);
    add_window_habits(GTK_WINDOW(window), view, kept);
    close_through_page(GTK_WINDOW(window), view, WindowRole::main);
    app.adopt_window(window);
    connect_timing(window, GTK_WIDGET(view));
    const auto probe = app.state<shell::ServerProbe>();
    const auto start = probe && probe->answered() ? rules::startup::StartPage::answered
                                                  : rules::startup::StartPage::connecting;
    webkit_web_view_load_uri(view, rules::startup::start_page_address(start, std::nullopt).c_str());
    gtk_widget_show_all(window);
    return window;
}

}  // namespace quarnel::shell
