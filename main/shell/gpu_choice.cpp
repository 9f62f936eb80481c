#include "gpu_choice.hpp"

namespace quarnel::main_window {

// The engine's own policy, with a GPU or without: it composites. Without a
// GPU that costs memory (a software renderer and its buffers) and a little
// start-up, but not compositing makes the web process paint every change
// itself before it takes the next key, and typing into a webmail's compose
// body became several times slower (scripts/bench, typing row).
WebKitSettings* make_settings() { return webkit_settings_new(); }

}  // namespace quarnel::main_window
