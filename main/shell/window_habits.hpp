// The habits of a window a person lives in all day: the link's address shown
// on hover, the zoom level shown when it changes and kept once it settled,
// the window's size remembered, and no grey window before the start page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace quarnel::shell {

// Where the habits are kept; without a file that habit is not remembered.
struct KeptHabits {
    std::optional<std::filesystem::path> zoom_file;
    std::optional<std::filesystem::path> size_file;
};

// Called once the view sits in its place in the window, before the window is
// shown: gives the window its remembered size and the start page's background
// and lays the overlays over the view. What is kept is written when it
// settles and, at the latest, when the window goes.
void add_window_habits(GtkWindow* window, WebKitWebView* view, const KeptHabits& kept);

// The overlays over the view: the link address on hover (bottom left), the
// zoom level for a second when it changes (top centre). Part of
// add_window_habits.
void add_view_overlays(WebKitWebView* view);

}  // namespace quarnel::shell
