// The application's main window: its web view on the start page, with the
// state each view carries (view_state), its navigation policy
// (window_navigation), recovery of lost pages (recovery), downloads
// (window_downloads), page scripts and commands (page_commands), file drops
// (file_drops) and the GPU choice (gpu_choice); popups get the same rules.
#pragma once

#include <gtk/gtk.h>

#include "base/result.hpp"
#include "links/places.hpp"
#include "shell.hpp"

namespace quarnel::shell {

// Creates and shows the main window; the shell owns it.
Result<GtkWidget*> open_window(shell::Application& app, const links::Places& places);

}  // namespace quarnel::shell
