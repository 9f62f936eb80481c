#include "window_navigation.hpp"

#include <memory>
#include <optional>
#include <string>

#include "base/diagnostics.hpp"
#include "base/threads.hpp"
#include "activation.hpp"
#include "window_downloads.hpp"
#include "gobject_ptr.hpp"
#include "links/url.hpp"
#include "rules/navigation.hpp"
#include "rules/opener.hpp"
#include "page_integration/page_integration.hpp"
#include "popups.hpp"
#include "rules/startup.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

// What the desktop gets of an address the window refuses, once it is known
// whether the page has frames (one of which may have asked).
void leave(rules::navigation::Leaving leaving, const links::Url& address) {
    const std::string shown = rules::startup::loggable(address);
    using enum rules::navigation::Leaving;
    if (leaving != open_outside && leaving != open_on_gesture) {
        rules::startup::log_decision(shown + " is not opened: nobody clicked a link to it, and a frame of the page "
                                           "may have asked");
        return;
    }
    // What a click asks for is counted against the click; a page's own
    // navigation without one is its main frame's, which frames can't fake.
    if (leaving == open_on_gesture && !gesture_allows(rules::navigation::GestureBudget::Use::desktop, shown)) return;
    rules::startup::log_decision(shown + " opens outside the app");
    hand_to_desktop(address);
}

// Whose document the view shows at the top, now.
rules::navigation::TopDocument top_document_of(WebKitWebView* view) {
    const ViewState* state = view_state_of(view);
    if (!state) return rules::navigation::TopDocument::other;
    return rules::navigation::judge_top_document(state->places, state->shown, state->popup && opened_by_app(view));
}

// A popup that showed nothing has nothing left once its address is handed on.
enum class AfterLeaving { stay, close_popup };

struct FrameCount {
    links::Url address;
    AfterLeaving after;
};

void on_frames_counted(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FrameCount> job(static_cast<FrameCount*>(data));
    g_autoptr(GError) error = nullptr;
    ObjectPtr<JSCValue> count(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    const bool none = count && jsc_value_is_number(count.get()) && jsc_value_to_int32(count.get()) == 0;
    const auto frames = none ? rules::navigation::PageFrames::none : rules::navigation::PageFrames::some;
    auto* web_view = WEBKIT_WEB_VIEW(view);
    leave(rules::navigation::decide_leaving(rules::navigation::ByUser::no, frames, top_document_of(web_view)),
          job->address);
    if (job->after == AfterLeaving::close_popup) close_popup_that_left(web_view);
}

// In the window's own world, so that the page's scripts can't answer for it.
void count_frames_then_leave(WebKitWebView* view, links::Url address, AfterLeaving after) {
    const std::string world(page_integration::script_world);
    webkit_web_view_evaluate_javascript(view, "window.frames.length", -1, world.c_str(), nullptr, nullptr,
                                        on_frames_counted, new FrameCount{std::move(address), after});
}

bool clicked_by_user(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           webkit_navigation_action_is_user_gesture(action);
}

// The navigation handler: true to allow, false to refuse. The update
// request is let through to its scheme: only its response says whether the
// main frame asked.
bool decide_navigation(const ViewState& state, WebKitWebView* view, WebKitNavigationAction* action) {
    auto requested = EngineAddress::of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (!requested.parsed) {
        // The engine accepted something the URL layer can't read: keep it out.
        rules::startup::log_decision(requested.for_log() + " opens outside the app");
        return false;
    }
    auto& parsed = requested.parsed;
    if (rules::startup::is_check_for_updates(*parsed)) return true;
    if (state.places.in_app(*parsed)) {
        if (state.places.is_app_page(*parsed)) rules::startup::log_timing("hand-over started");
        return true;
    }
    const auto by_user = clicked_by_user(action) ? rules::navigation::ByUser::yes : rules::navigation::ByUser::no;
    // A window of the app whose first page was only a redirector's answer,
    // or that its opener sent outside before it showed anything, has
    // nothing to show. (One the opener wrote itself has shown no load
    // either, but a click in it doesn't empty it.)
    const bool shown_nothing = !state.shown || (state.shown->scheme() == "about" && state.shown->path() == "blank");
    const auto after = state.popup && shown_nothing && by_user == rules::navigation::ByUser::no
                           ? AfterLeaving::close_popup
                           : AfterLeaving::stay;
    // A popup hands nothing over before it is known who opened it.
    ObjectPtr<WebKitWebView> held(WEBKIT_WEB_VIEW(g_object_ref(view)));
    // A redirect is the answer of the app's own server to an address of the app.
    const auto from = webkit_navigation_action_is_redirect(action) ? Hold::server_redirect : Hold::page;
    std::shared_ptr<WebKitWebView> kept(held.release(), g_object_unref);
    leave_when_judged(view, from, [by_user, after, view = std::move(kept), address = std::move(*parsed)]() mutable {
        // Decided once the popup is judged: whose page it shows is known then.
        const auto leaving = rules::navigation::decide_leaving(by_user, rules::navigation::PageFrames::unknown,
                                                              top_document_of(view.get()));
        if (leaving == rules::navigation::Leaving::ask_the_page)
            return count_frames_then_leave(view.get(), std::move(address), after);
        leave(leaving, address);
        if (after == AfterLeaving::close_popup) close_popup_that_left(view.get());
    });
    return false;
}

// The update request reached its scheme's answer, in the frame that asked.
void take_update_request(const ViewState& state, WebKitResponsePolicyDecision* decision, const links::Url& address) {
    const auto frame = webkit_response_policy_decision_is_main_frame_main_resource(decision)
                           ? rules::navigation::Frame::main
                           : rules::navigation::Frame::sub;
    if (rules::navigation::decide_update_check(state.places, frame, state.shown) ==
        rules::navigation::UpdateCheck::refuse) {
        rules::startup::log_decision(rules::startup::loggable(address) +
                                   " is refused: only the app's own main page asks for an update check");
        return;
    }
    if (Status started = threads::start([app = state.app] { updates::check(app, true); }); !started)
        diagnostics::write_line("updates", "the requested check did not start: " + started.error());
}

std::optional<links::Url> update_request(WebKitResponsePolicyDecision* decision) {
    auto parsed = links::parse(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision)));
    if (!parsed || !rules::startup::is_check_for_updates(*parsed)) return std::nullopt;
    return std::move(*parsed);
}

const char* request_uri(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

}  // namespace

void handle_new_window(const EngineAddress& requested) {
    const std::string shown = requested.for_log();
    if (!gesture_allows(rules::navigation::GestureBudget::Use::desktop, shown + " (a new window)")) return;
    rules::startup::log_decision(shown + " (a new window) opens outside the app");
    if (requested.parsed) hand_to_desktop(*requested.parsed);
}

// Starting the opener (a spawn of setsid, reads of /proc) is no work for
// the UI thread; when no thread can start (the program is ending), it runs
// here.
void hand_to_desktop(const links::Url& address) {
    const rules::opener::ActivationToken token = shell::activation_token_for(address);
    if (!threads::start([address, token] { rules::opener::open_outside(address, token); }))
        rules::opener::open_outside(address, token);
}

// A new window for the app's own page stays in the app; the engine gives no
// address (or an empty one, which doesn't parse) for a window that the
// opener writes itself.
bool new_window_in_app(const ViewState& state, WebKitWebView* opener, const EngineAddress& requested) {
    return rules::navigation::decide_new_window(state.places, requested.parsed,
                                               parsed_or_none(webkit_web_view_get_uri(opener))) ==
           rules::navigation::NewWindow::in_app;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* state = static_cast<const ViewState*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (decide_navigation(*state, view,
                              webkit_navigation_policy_decision_get_navigation_action(
                                  WEBKIT_NAVIGATION_POLICY_DECISION(decision))))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        const auto requested = EngineAddress::of(request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        // Allowed, the engine asks for the window on the create signal.
        if (new_window_in_app(*state, view, requested)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        handle_new_window(requested);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (auto request = update_request(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            take_update_request(*state, WEBKIT_RESPONSE_POLICY_DECISION(decision), *request);
            webkit_policy_decision_ignore(decision);
        } else if (should_download(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_download(decision);
        else
            webkit_policy_decision_use(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace quarnel::shell
