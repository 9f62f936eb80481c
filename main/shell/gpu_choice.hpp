// Whether the web engine composites with the GPU: only where there is one.
#pragma once

#include <webkit2/webkit2.h>

namespace quarnel::main_window {

// The views' settings (a new reference): without a GPU, no compositing.
WebKitSettings* make_settings();

}  // namespace quarnel::main_window
