// The application's only window: the start page, the page globals, and the
// navigation, new-window, page-load and download handlers of its web view.
#pragma once

#include <gtk/gtk.h>

#include "base/result.hpp"
#include "links/places.hpp"
#include "main/shell.hpp"

namespace quarnel::main_window {

// Creates and shows the main window; the shell owns it.
Result<GtkWidget*> open_window(shell::Application& app, const links::Places& places);

}  // namespace quarnel::main_window
