/*
 * Turns a failed load or a lost web process into a load of the start page, carrying the address to
 * come back to. The signal handlers share the caller's ViewState: address changes record the last
 * app page there, and a terminated process reads it back. Replacement loads are queued on the main
 * loop. A separate mark on the view itself tells the code that handles a finished load whether it
 * had failed.
 */
#include "recovery.hpp"

#include <memory>
#include <string>

#include "base/text.hpp"
#include "gobject_ptr.hpp"
#include "links/url.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

// Object data on the view: non-null means a load failed since the mark was last cleared.
constexpr const char* load_failed_key = "quarnel-load-failed";

}  // namespace

bool is_trusted_web_page(const ViewState& state, const std::optional<links::Url>& page) {
    return page && state.places.is_app_page(*page);
}

namespace {

// Loads on the next turn of the loop, never from inside the engine's signal.
void load_soon(WebKitWebView* view, std::string address) {
    // Owns what the idle callback needs: the extra reference keeps the view alive until then, and
    // the callback's unique_ptr frees the job after its single run.
    struct Job {
        ObjectPtr<WebKitWebView> view;
        std::string address;
    };
    g_idle_add([](gpointer data) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        webkit_web_view_load_uri(job->view.get(), job->address.c_str());
        return G_SOURCE_REMOVE;
    }, new Job{ObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))), std::move(address)});
}

// Cancelled loads don't count, nor do other domains: a refused connection in G_IO_ERROR gives
// true, a WebKit policy error false.
bool is_network_failure(const GError* error) {
    if (!error) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR) return error->code != WEBKIT_NETWORK_ERROR_CANCELLED;
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    return error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR;
}

// A page of the trusted places that can't be reached gives way to the start
// page, which waits for the server and comes back to it.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_address, GError* error, gpointer data) {
    // Set before the checks below, so cancelled loads and pages outside the app are marked as
    // well.
    g_object_set_data(G_OBJECT(view), load_failed_key, GINT_TO_POINTER(1));
    const auto& state = *static_cast<const ViewState*>(data);
    const auto page = parsed_or_none(failing_address);
    // Past this line both page and error are present, which the dereferences below rely on. FALSE
    // leaves the failure to WebKit's default handling.
    if (!is_trusted_web_page(state, page) || !is_network_failure(error)) return FALSE;
    const std::string address = rules::startup::loggable(*page);
    rules::startup::log_decision(address + " could not be loaded (" + text::for_log(error->message) +
                               "); the start page waits for the server");
    load_soon(view, rules::startup::start_page_address(rules::startup::StartPage::offline, page->href()));
    return TRUE;
}

const char* end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
    }
    return "ended";
}

// Whatever ended the page's web process, the window shows the start page
// again, which returns to the last page; a process that keeps ending leaves
// the start page offline until the user asks.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& state = *static_cast<ViewState*>(data);
    // Every termination is recorded, whatever its reason, so one ended through the API counts too.
    const bool too_many = state.crashes.record_and_check(rules::startup::CrashHistory::Clock::now());
    // Before any app page has been shown, the mail address stands in.
    const links::Url& back_to = state.last_page ? *state.last_page : state.places.mail;
    rules::startup::log_decision(std::string("the web process ") + end_reason(reason) +
                               (too_many ? "; it keeps ending, so the start page stays offline"
                                         : "; the start page returns to " + rules::startup::loggable(back_to)));
    const auto start_page = too_many ? rules::startup::StartPage::stay_offline : rules::startup::StartPage::connecting;
    load_soon(view, rules::startup::start_page_address(start_page, back_to.href()));
}

void on_address_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& state = *static_cast<ViewState*>(data);
    // Other addresses, such as the start page's, must not replace the page to return to.
    if (auto page = parsed_or_none(webkit_web_view_get_uri(view)); is_trusted_web_page(state, page))
        state.last_page = std::move(page);
}

}  // namespace

// The handlers keep the bare state pointer, so state must outlive their connection to the view.
void recover_lost_pages(WebKitWebView* view, ViewState* state) {
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
}

void remember_last_page(WebKitWebView* view, ViewState* state) {
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_address_changed), state);
}

// Reading clears the mark, so a second call without a new failure returns false.
bool take_load_failed(WebKitWebView* view) {
    const bool failed = g_object_get_data(G_OBJECT(view), load_failed_key) != nullptr;
    forget_load_failed(view);
    return failed;
}

void forget_load_failed(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), load_failed_key, nullptr); }

}  // namespace quarnel::shell
