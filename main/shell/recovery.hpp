// Recovery: a page of the trusted places that can't be reached, or whose
// web process ended, gives way to the start page, which waits for the
// server and returns to the last page.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

#include "view_state.hpp"

namespace quarnel::shell {

// Is the page an http(s) page of the trusted places?
bool is_trusted_web_page(const ViewState& state, const std::optional<links::Url>& page);
// Connects the view's load-failed and web-process-terminated handlers.
void recover_lost_pages(WebKitWebView* view, ViewState* state);
// Remembers the last page of the trusted places the view showed.
void remember_last_page(WebKitWebView* view, ViewState* state);
// Whether the load that just finished had failed; forgotten once asked, and
// when a load starts.
bool take_load_failed(WebKitWebView* view);
void forget_load_failed(WebKitWebView* view);

}  // namespace quarnel::shell
