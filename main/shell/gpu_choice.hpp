// How the web views render: the engine's own policy, where there is a GPU
// and where there is none.
#pragma once

#include <webkit2/webkit2.h>

namespace quarnel::main_window {

// The views' settings (a new reference).
WebKitSettings* make_settings();

}  // namespace quarnel::main_window
