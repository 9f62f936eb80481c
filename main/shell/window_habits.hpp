// The habits of a window a person lives in all day: the link's address shown
// on hover, the zoom level shown when it changes and kept once it settled,
// the window's size remembered, and no grey window before the start page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "rules/habits.hpp"
#include "rules/kept_file.hpp"
#include "rules/zoom.hpp"

namespace quarnel::shell {

// Where the habits are kept; without a file that habit is not remembered.
struct KeptHabits {
    std::optional<std::filesystem::path> zoom_file;
    std::optional<std::filesystem::path> size_file;
};

// One remembered habit: its file, the writer that keeps it off the UI thread
// and the timer that waits for it to settle.
struct Kept {
    std::optional<std::filesystem::path> file;
    rules::kept_file::Writer writer{};
    guint timer = 0;
};

// The zoom level shown over the view, and the timer that hides it.
struct ZoomShown {
    GtkWidget* label = nullptr;
    guint timer = 0;
};

// A window's habits; part of the window's state. What has not settled when
// the window goes is written then; a restart that ends the loop without
// closing the window still finds what settled written.
struct Habits {
    Kept zoom;
    double zoom_level = rules::zoom::default_level;
    Kept size;
    rules::habits::WindowSize window_size = rules::habits::default_size;
    rules::habits::WindowSize written_size = rules::habits::default_size;
    GdkWindowState state = GdkWindowState(0);
    bool closed = false;
    ZoomShown zoom_shown{};
};

struct WindowState;

// Called once the view sits in its place in the window, before the window is
// shown: gives the window its remembered size and the start page's background
// and lays the overlays over the view. What is kept is written when it
// settles and, at the latest, when the window goes.
void add_window_habits(WindowState& state, WebKitWebView* view, const KeptHabits& kept);
// The window is going: writes what waits and waits for the writers.
void finish_habits(Habits& habits);

// The overlays over the view: the link address on hover (bottom left), the
// zoom level for a second when it changes (top centre). Part of
// add_window_habits.
void add_view_overlays(WindowState& state, WebKitWebView* view);

}  // namespace quarnel::shell
