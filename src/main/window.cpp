/*
 * Builds the main window around one web view and steers what that view may show. Signal handlers
 * sort each navigation into loading, opening outside or refusing, turn suitable responses into
 * downloads, and bring the start page back when a page fails to load or its web process ends. They
 * share one Handlers object, owned by the view, and a few marks stored on the view itself. Script
 * messages travel from the injected bridge to the command layer and back as a reply. The handlers
 * are connected before the first load, so that load is subject to them too.
 */
#include "main/window.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/appimage.hpp"
#include "base/diagnostics.hpp"
#include "base/threads.hpp"
#include "main/downloads.hpp"
#include "main/gobject_ptr.hpp"
#include "main/habits.hpp"
#include "main/opener.hpp"
#include "main/server_probe.hpp"
#include "main/web_context.hpp"
#include "main/window_habits.hpp"
#include "main/window_keys.hpp"
#include "main/window_rules.hpp"
#include "page_integration/page_integration.hpp"
#include "updates/updates.hpp"

namespace quarnel::main_window {
namespace {

using shell::ObjectPtr;

constexpr int inner_width = habits::default_size.width;
constexpr int inner_height = habits::default_size.height;
constexpr int minimum_width = habits::minimum_size.width;
constexpr int minimum_height = habits::minimum_size.height;

// Everything the web view's handlers hold; freed with the web view.
struct Handlers {
    updates::AppHandle app;
    links::Places places;
    page_integration::CommandLayer commands;
    // The last page of the trusted places the view showed (in-page
    // navigations included): where the start page returns to after the web
    // process ended.
    std::optional<url::Url> last_page;
    window_rules::CrashHistory crashes;
    // Set when the first trusted web page has loaded, so later page loads do not load the
    // dictionaries again.
    bool spelling_started = false;
};

// What the download handler holds; each download keeps its own copy, so a
// download outlives the view that started it.
struct DownloadPlace {
    // Looked up when the window opens; empty if no download folder could be determined then.
    std::optional<std::filesystem::path> folder;
};

// A readable address is logged in its loggable form, an unreadable one as it came, and null as
// empty text.
std::string text_for_log(const char* address) {
    if (!address) return {};
    auto parsed = url::parse(address);
    return parsed ? window_rules::loggable(*parsed) : std::string(address);
}

// The navigation handler: true to allow, false to refuse.
bool decide_navigation(const Handlers& handlers, const char* address) {
    auto parsed = url::parse(address ? address : "");
    if (!parsed) {
        // The engine accepted something the URL layer can't read: keep it out.
        window_rules::log_decision(text_for_log(address) + " opens outside the app");
        return false;
    }
    if (window_rules::is_check_for_updates(*parsed)) {
        // The thread gets its own copy of the handle: the check may still be running when the
        // view, and Handlers with it, is gone.
        if (Status started = threads::start([app = handlers.app] { updates::check(app, true); }); !started)
            diagnostics::write_line("updates", "the requested check did not start: " + started.error());
        return false;
    }
    // Trusted places load in the view. The timing line is for web addresses; in-app addresses of
    // other schemes pass without it.
    if (handlers.places.in_app(*parsed)) {
        if (parsed->scheme() == "http" || parsed->scheme() == "https") window_rules::log_timing("hand-over started");
        return true;
    }
    window_rules::log_decision(window_rules::loggable(*parsed) + " opens outside the app");
    opener::open_outside(*parsed);
    return false;
}

// The address leaves for the outside even if it belongs to a trusted place, because the app keeps
// to one window. One that cannot be parsed is logged and goes nowhere.
void handle_new_window(const char* address) {
    auto parsed = url::parse(address ? address : "");
    const std::string shown = parsed ? window_rules::loggable(*parsed) : text_for_log(address);
    window_rules::log_decision(shown + " (a new window) opens outside the app");
    if (parsed) opener::open_outside(*parsed);
}

// The text belongs to the request inside the decision, so it must be used before the decision is
// released.
const char* request_uri(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Only the top page's own response can become a download here; images, scripts and sub-frames load
// as usual. It becomes one if the server marks it as an attachment or the engine cannot display
// its type.
bool should_download(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
    const char* disposition = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
        disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    // Compares the first ten characters, the length of "attachment", ignoring case: "Attachment;
    // filename=a.pdf" matches and "inline" does not.
    const bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    return attachment || !webkit_response_policy_decision_is_mime_type_supported(decision);
}

// TRUE tells the engine that the decision has been made, so each handled case must use, ignore or
// download it exactly once. FALSE leaves an unknown type to the engine's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* handlers = static_cast<const Handlers*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (decide_navigation(*handlers, request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision))))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        handle_new_window(request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (should_download(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_download(decision);
        else
            webkit_policy_decision_use(decision);
        return TRUE;
    }
    return FALSE;
}

// Returning null tells the engine that no view was made for the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    // Requests that reach the engine's window creation without a policy
    // decision end here: still no second window.
    handle_new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

// A mark on the view that carries a failure from on_load_failed to on_load_changed: the engine
// reports a failed load as finished too, and that signal alone does not tell them apart.
constexpr const char* load_failed_key = "quarnel-load-failed";

// Gives the parsed address if it is http or https and in a trusted place. The start page has
// another scheme and yields nothing, which is how callers tell it from a real page.
std::optional<url::Url> trusted_web_page(const Handlers& handlers, const char* address) {
    auto parsed = url::parse(address ? address : "");
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !handlers.places.in_app(*parsed))
        return std::nullopt;
    return std::move(*parsed);
}

// Loads on the next turn of the loop, never from inside the engine's signal.
void load_soon(WebKitWebView* view, std::string address) {
    // The job holds its own reference to the view and its own copy of the address, since both may
    // be released elsewhere before the idle callback runs.
    struct Job {
        ObjectPtr<WebKitWebView> view;
        std::string address;
    };
    g_idle_add([](gpointer data) -> gboolean {
        // Taking ownership here frees the job after its single run, as G_SOURCE_REMOVE keeps the
        // callback from running again.
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        webkit_web_view_load_uri(job->view.get(), job->address.c_str());
        return G_SOURCE_REMOVE;
    }, new Job{ObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))), std::move(address)});
}

// Cancelled loads do not count, so leaving a page midway does not bring up the start page. Policy
// errors, such as those from a navigation that became a download, belong to a domain not listed
// here and give false as well.
bool is_network_failure(const GError* error) {
    if (!error) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR) return error->code != WEBKIT_NETWORK_ERROR_CANCELLED;
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    return error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR;
}

// A page of the trusted places that can't be reached gives way to the start
// page, which waits for the server and comes back to it.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_address, GError* error, gpointer data) {
    // Marked before any test, because failures left to the engine are also followed by a finished
    // event.
    g_object_set_data(G_OBJECT(view), load_failed_key, GINT_TO_POINTER(1));
    const auto& handlers = *static_cast<const Handlers*>(data);
    auto page = trusted_web_page(handlers, failing_address);
    // FALSE lets the engine show its own error page. Past this line error is not null, since
    // is_network_failure refuses null, so its message can be read below.
    if (!page || !is_network_failure(error)) return FALSE;
    const std::string address = window_rules::loggable(*page);
    window_rules::log_decision(address + " could not be loaded (" + error->message +
                               "); the start page waits for the server");
    // The failed address travels in the start page's own address, which is how that page knows
    // where to return.
    load_soon(view, window_rules::start_page_address(window_rules::StartPage::offline, page->href()));
    return TRUE;
}

const char* end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
    }
    // Reached for a reason that the installed library may report but the switch does not list.
    return "ended";
}

// Whatever ended the page's web process, the window shows the start page
// again, which returns to the last page; a process that keeps ending leaves
// the start page offline until the user asks.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& handlers = *static_cast<Handlers*>(data);
    // Recorded on every ending, before the choice is made, so the ending being handled counts
    // towards the limit.
    const bool too_many = handlers.crashes.record_and_check(window_rules::CrashHistory::Clock::now());
    // Falls back to the mail address if no trusted page has been shown yet, for example when the
    // process ends during the first start page.
    const url::Url& back_to = handlers.last_page ? *handlers.last_page : handlers.places.mail;
    window_rules::log_decision(std::string("the web process ") + end_reason(reason) +
                               (too_many ? "; it keeps ending, so the start page stays offline"
                                         : "; the start page returns to " + window_rules::loggable(back_to)));
    const auto state = too_many ? window_rules::StartPage::stay_offline : window_rules::StartPage::connecting;
    load_soon(view, window_rules::start_page_address(state, back_to.href()));
}

// Start page addresses are not trusted web pages and leave last_page alone: after going from a
// mail page to the offline page, it still names the mail page.
void on_address_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& handlers = *static_cast<Handlers*>(data);
    if (auto page = trusted_web_page(handlers, webkit_web_view_get_uri(view))) handlers.last_page = std::move(page);
}

void log_spell_checking(const std::string& languages) {
    window_rules::log_decision(languages.empty() ? std::string("spell checking is off: no dictionary for the locale")
                                                 : "spell checking in " + languages);
}

// Loading the dictionaries takes a while; nobody writes before the mail web
// app is there, so they are loaded after its first page.
void start_spell_checking_soon(WebKitWebView* view) {
    // Low priority lets pending input and drawing go first. The callback holds a reference to the
    // context, not the view, and g_object_unref drops it when the source is removed.
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer data) -> gboolean {
        log_spell_checking(shell::enable_spell_checking(static_cast<WebKitWebContext*>(data)));
        return G_SOURCE_REMOVE;
    }, g_object_ref(webkit_web_view_get_context(view)), g_object_unref);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& handlers = *static_cast<Handlers*>(data);
    // A new load starts without the mark, so an earlier failure cannot be charged to it.
    if (event == WEBKIT_LOAD_STARTED) g_object_set_data(G_OBJECT(view), load_failed_key, nullptr);
    if (event != WEBKIT_LOAD_FINISHED) return;
    const bool failed = g_object_get_data(G_OBJECT(view), load_failed_key) != nullptr;
    g_object_set_data(G_OBJECT(view), load_failed_key, nullptr);
    // A failed load is neither timed nor logged as loaded, and does not start spell checking.
    if (failed) return;
    const bool web_page = trusted_web_page(handlers, webkit_web_view_get_uri(view)).has_value();
    window_rules::log_timing(web_page ? "page loaded" : "start page loaded");
    if (!handlers.spelling_started && web_page) {
        handlers.spelling_started = true;
        start_spell_checking_soon(view);
    }
    // Asked first to save building the text on each load when the log is off.
    if (window_rules::decision_log_enabled())
        window_rules::log_decision("loaded " + text_for_log(webkit_web_view_get_uri(view)));
}

// TRUE says that the destination is settled here, so every path either sets one or cancels the
// download.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_name, gpointer data) {
    const auto& place = *static_cast<const DownloadPlace*>(data);
    webkit_download_set_allow_overwrite(download, FALSE);
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!address || !url::parse(address)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    std::error_code error;
    // value_or evaluates its argument even when the download folder is known. The error_code form
    // makes an unreadable working directory give an empty path instead of throwing.
    const auto directory = downloads::user_download_dir().value_or(std::filesystem::current_path(error));
    const auto proposal = downloads::propose_destination(directory, address, suggested_name ? suggested_name : "");
    const auto destination = downloads::place_download(place.folder, proposal);
    // The destination is set as a URI, not a path. The conversion gives null for a path that is
    // not absolute, and the download is then cancelled.
    g_autofree gchar* destination_uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    if (!destination_uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, destination_uri);
    return TRUE;
}

void free_download_place(gpointer data, GClosure*) { delete static_cast<DownloadPlace*>(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    webkit_download_set_allow_overwrite(download, FALSE);
    // The copy belongs to this signal connection, and free_download_place deletes it when the
    // connection ends, at the latest with the download.
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                          new DownloadPlace(*static_cast<const DownloadPlace*>(data)), free_download_place,
                          GConnectFlags(0));
}

// Joins scheme, host and, if present, port. An address that cannot be read or has no host gives
// the text "null", the form browsers use for an opaque origin.
std::string origin_of(const char* address) {
    auto parsed = url::parse(address ? address : "");
    if (!parsed || !parsed->host()) return "null";
    std::string origin = parsed->scheme();
    origin.append("://").append(*parsed->host());
    if (auto port = parsed->port()) origin.append(":").append(std::to_string(*port));
    return origin;
}

// Each path answers reply exactly once, with an error or a value, so the page's promise is settled
// within this call.
void reply_to_command(const Handlers& handlers, WebKitWebView* view, JSCValue* message,
                      WebKitScriptMessageReply* reply) {
    // A message that is not a string is treated like an empty one and left to request_from_message
    // to judge.
    g_autofree gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto request = page_integration::request_from_message(text ? text : "");
    if (!request) {
        webkit_script_message_reply_return_error_message(reply, request.error().c_str());
        return;
    }
    // Taken from the view's current address, replacing whatever the parsed message may have put
    // there.
    request->origin = origin_of(webkit_web_view_get_uri(view));
    // The engine names no sending frame for a script message. The bridge is
    // added to the top frame only and holds the run's key, which the
    // command layer checks; a sub-frame that posts on its own has no key.
    request->main_frame = true;
    auto answer = handlers.commands.handle(*request);
    if (!answer) {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        return;
    }
    const std::string reply_text = page_integration::reply_text(*answer);
    // The value has to be made in the message's own script context to be usable by the page that
    // asked.
    ObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), reply_text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// The view's data under this key owns the Handlers. on_command receives the view as its user data
// and finds them here; without them it reports the message as unhandled.
constexpr const char* handlers_key = "quarnel-handlers";

// Connected for as long as the view lives, whose handlers answer.
gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer view) {
    const auto* handlers = static_cast<const Handlers*>(g_object_get_data(G_OBJECT(view), handlers_key));
    if (!handlers) return FALSE;
    reply_to_command(*handlers, WEBKIT_WEB_VIEW(view), message, reply);
    return TRUE;
}

// Runs before the page's own scripts and in the top frame alone. The two nulls set no address
// filter, so the start page gets the script as well as web pages.
void add_script(WebKitUserContentManager* content, const std::string& source) {
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, script);
}

// Atoms are interned, so equal names are equal pointers and no text is compared.
bool carries_file_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (gdk_atom_intern_static_string("text/uri-list") == GDK_POINTER_TO_ATOM(target->data)) return true;
    return false;
}

// Files dropped from a file manager are taken by the view itself and never
// reach the page; other drags are the engine's.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!carries_file_list(context)) return FALSE;
    // Accepting the drag with an action is what gets the drop delivered to on_drag_drop; TRUE
    // keeps the engine's own handler from seeing it.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!carries_file_list(context)) return FALSE;
    // Reports success without ever requesting the data. The FALSE tells the source not to delete
    // its files, as it might after a move.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

void on_close_request(WebKitWebView* view, gpointer) { gtk_widget_destroy(GTK_WIDGET(view)); }

// Without a GPU the engine composites through a software GL renderer, which
// is slower and heavier than not compositing at all; with one, the engine
// keeps its own policy.
bool machine_has_gpu() {
    // Any non-empty value but "0" counts as software rendering: "1" returns false at once, while
    // "0" or an empty value goes on to the device check.
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE"); software && *software &&
        std::string_view(software) != "0")
        return false;
    std::error_code error;
    // An entry such as renderD128 counts; card0 alone does not, since it can be a display without
    // rendering. A missing folder sets error and leaves the loop with nothing to visit.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    // Covers a driver whose control device lies outside /dev/dri.
    return std::filesystem::exists("/dev/nvidiactl", error);
}

WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    if (!machine_has_gpu())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

window_rules::UpdatesAvailable updates_available() {
    return appimage::running_as_appimage() ? window_rules::UpdatesAvailable::yes : window_rules::UpdatesAvailable::no;
}

// Scripts run in the order they are added: page globals, then the command bridge, then the
// link-click script, which is never added without the bridge. The key must be the one given to the
// command layer, which checks it.
WebKitUserContentManager* make_content_manager(const shell::Application& app, const links::Places& places,
                                               const std::string& key) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_script(content, window_rules::page_globals_script(places.mail, app.context().version_text,
                                                          updates_available()));
    if (app.has_facility(shell::Facility::url_opener)) {
        add_script(content, page_integration::command_bridge_script(key));
        if (app.link_click_script()) add_script(content, std::string(page_integration::link_click_script()));
    }
    return content;
}

// The steps of start-up that the benchmark reads: the window on screen and
// the first drawing of the view once the start page is committed.
void connect_timing(GtkWidget* window, GtkWidget* view) {
    if (!window_rules::timing_enabled()) return;
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         window_rules::log_timing("window shown");
                         return FALSE;
                     }), nullptr);
    // The mark goes from unset to 1 at the first commit and to 2 at the first drawing after it.
    // Later commits find it set and leave it, so the painted line is logged once per view.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED && !g_object_get_data(G_OBJECT(web_view), "quarnel-painted"))
                             g_object_set_data(G_OBJECT(web_view), "quarnel-painted", GINT_TO_POINTER(1));
                     }), nullptr);
    // Connected after the default handler, so the view has already drawn when the time is taken.
    // Drawings before the first commit find no mark and are passed over.
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) -> gboolean {
                               if (g_object_get_data(G_OBJECT(widget), "quarnel-painted") == GINT_TO_POINTER(1)) {
                                   g_object_set_data(G_OBJECT(widget), "quarnel-painted", GINT_TO_POINTER(2));
                                   window_rules::log_timing("start page painted");
                               }
                               return FALSE;
                           }), nullptr);
}

// handlers is passed as a bare pointer, which holds because the view owns it and these connections
// end with the view.
void connect_handlers(WebKitWebView* view, WebKitUserContentManager* content, Handlers* handlers) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), handlers);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), handlers);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_address_changed), handlers);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), handlers);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), handlers);
    g_signal_connect(view, "close", G_CALLBACK(on_close_request), nullptr);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    const std::string handler_name(page_integration::message_handler_name);
    const std::string signal = "script-message-with-reply-received::" + handler_name;
    // The signal comes from the content manager, which may outlive the view; connecting through
    // the view object drops the connection when the view goes.
    g_signal_connect_object(content, signal.c_str(), G_CALLBACK(on_command), view, GConnectFlags(0));
    // Registered after the signal is connected, so no message can arrive unheard. The name must
    // equal the detail in the signal string.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), nullptr);
}

}  // namespace

Result<GtkWidget*> open_window(shell::Application& app, const links::Places& places) {
    // One key per call, given to both the command layer and the bridge script; with two different
    // keys the bridge's commands would fail the check.
    const std::string key = page_integration::make_run_key();
    // Held by the unique_ptr until the view exists, so the early return below frees it.
    auto handlers = std::make_unique<Handlers>(Handlers{
        app.handle(), places,
        page_integration::CommandLayer(key, places, {.open_url = [](const url::Url& address) {
                                           opener::open_outside(address);
                                       }}),
        std::nullopt, {}, false});
    ObjectPtr<WebKitUserContentManager> content(make_content_manager(app, places, key));
    ObjectPtr<WebKitSettings> settings(make_settings());
    // The context and the content manager can be set only at construction, hence g_object_new with
    // properties. The view takes its own references to what it is given.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                              "user-content-manager", content.get(), "settings", settings.get(),
                                              nullptr));
    if (!view) return fail("the web view could not be created");
    Handlers* held = handlers.release();
    // From here the view is the sole owner, and the destroy function deletes the Handlers when the
    // view is finalised.
    g_object_set_data_full(G_OBJECT(view), handlers_key, held,
                           [](gpointer data) { delete static_cast<Handlers*>(data); });
    connect_handlers(view, content.get(), held);
    // Downloads are announced by the context, not the view, so this connection and its
    // DownloadPlace last as long as the context.
    g_signal_connect_data(app.web_context(), "download-started", G_CALLBACK(on_download_started),
                          new DownloadPlace{downloads::user_download_dir()}, free_download_place, GConnectFlags(0));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), app.context().product_name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), inner_width, inner_height);
    GdkGeometry minimum{};
    minimum.min_width = minimum_width;
    minimum.min_height = minimum_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // Without a data folder both paths keep their default values, and the key and habit helpers
    // receive them like that.
    KeptHabits kept;
    if (const auto& folder = app.data_folder()) kept = {.zoom_file = *folder / "zoom", .size_file = *folder / "window"};
    add_window_keys(GTK_WINDOW(window), view, kept.zoom_file);
    add_window_habits(GTK_WINDOW(window), view, kept);
    app.adopt_window(window);
    connect_timing(window, GTK_WIDGET(view));
    const auto probe = app.state<shell::ServerProbe>();
    // A missing probe and one without an answer so far lead to the same connecting page; only an
    // answer already in hand selects the other.
    const auto start = probe && probe->answered() ? window_rules::StartPage::answered
                                                  : window_rules::StartPage::connecting;
    // Comes after the handlers are connected, so on_decide_policy judges this load too:
    // links::Places must count the start page as in-app, or the window would refuse its own first
    // page.
    webkit_web_view_load_uri(view, window_rules::start_page_address(start, std::nullopt).c_str());
    gtk_widget_show_all(window);
    return window;
}

}  // namespace quarnel::main_window
