// The navigation policy of every view of the app: what is shown, what goes
// to the desktop, what is refused, which new windows stay in the app, and
// the update request; responses that are downloads go to the download
// handler.
#pragma once

#include <webkit2/webkit2.h>

#include "links/url.hpp"
#include "view_state.hpp"

namespace quarnel::shell {

// The view's decide-policy handler; data is the view's ViewState.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
// Does a new window that opener asks for (the address may be empty) stay in the app?
bool new_window_in_app(const ViewState& state, WebKitWebView* opener, const EngineAddress& requested);
// A new window that doesn't: logged and handed to the desktop.
void handle_new_window(const EngineAddress& requested);
// Hands the address to the desktop's opener on a thread of its own.
void hand_to_desktop(const links::Url& address);

}  // namespace quarnel::shell
