// Files dropped from a file manager are taken by the view itself and never
// reach the page; other drags are the engine's.
#pragma once

#include <webkit2/webkit2.h>

namespace quarnel::shell {

void take_file_drops(WebKitWebView* view);

}  // namespace quarnel::shell
