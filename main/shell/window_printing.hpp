// A page's print requests (window.print()): shown as the print dialog by
// rules::printing::PageRequests' rule, refused (and logged once) otherwise.
#pragma once

#include <webkit2/webkit2.h>

namespace quarnel::shell {

struct ViewState;

// For as long as view, whose state is state, lives.
void answer_page_print_requests(WebKitWebView* view, ViewState* state);

}  // namespace quarnel::shell
