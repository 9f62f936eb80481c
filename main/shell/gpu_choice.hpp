// Whether the web engine composites with the GPU: only where there is one.
#pragma once

#include <webkit2/webkit2.h>

namespace quarnel::shell {

// The views' settings (a new reference): without a GPU, no compositing,
// unless WEBKIT_DISABLE_COMPOSITING_MODE says what the person wants.
WebKitSettings* make_settings();

}  // namespace quarnel::shell
