// The habits of a desktop mail window, for keys the page didn't take for
// itself: Ctrl+plus/minus/0 and Ctrl+scroll zoom (remembered across runs),
// Ctrl+F the find bar, Ctrl+P printing, F5 and Ctrl+R reload; and, before
// the page sees them, Ctrl+W closes the window and Ctrl+Q the program (both
// ask the page first).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace quarnel::shell {

// Puts the find bar and the view into the window, applies the remembered
// zoom and connects the keys. Without a zoom file the zoom starts at the
// default; keeping a changed level is one of the window's habits.
void add_window_keys(GtkWindow* window, WebKitWebView* view, std::optional<std::filesystem::path> zoom_file);

}  // namespace quarnel::shell
