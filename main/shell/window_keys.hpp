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

#include "rules/zoom.hpp"

namespace quarnel::shell {

// The find bar and the zoom of a window; part of the window's state. The
// widgets it points at are the window's children. A page may close the view
// while the window stays: then view is null.
struct FindAndZoom {
    WebKitWebView* view;
    std::optional<std::filesystem::path> zoom_file{};
    rules::zoom::ScrollSteps scroll_steps{};
    GtkWidget* column = nullptr;
    // Made when first asked for: its widgets and icons cost start-up time.
    GtkWidget* find_bar = nullptr;
    GtkWidget* find_entry = nullptr;
    GtkWidget* match_count = nullptr;
};

struct WindowState;

// Puts the find bar and the view into the window, applies the remembered
// zoom and connects the keys. Without a zoom file the zoom starts at the
// default; keeping a changed level is one of the window's habits.
void add_window_keys(WindowState& state, std::optional<std::filesystem::path> zoom_file);
// The window is going: its view is no longer reached.
void stop_keys(FindAndZoom& keys);

}  // namespace quarnel::shell
