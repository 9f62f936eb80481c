// A page's print requests (window.print()): shown as the print dialog by
// rules::printing::PageRequests' rule, refused (and logged once) otherwise.
#pragma once

#include <webkit2/webkit2.h>

namespace quarnel::shell {

// For as long as view lives.
void answer_page_print_requests(WebKitWebView* view);

}  // namespace quarnel::shell
