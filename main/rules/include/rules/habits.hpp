// Toolkit-free rules behind the window's everyday habits: the remembered
// window size, the link address shown on hover, the start page's background
// behind the first frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quarnel::rules::habits {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool maximized = false;

    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The inner size a window opens with when nothing is remembered, and the
// smallest it may become.
inline constexpr WindowSize default_size{1280, 820, false};
inline constexpr WindowSize minimum_size{820, 560, false};
// No screen is larger; a remembered size beyond it is damage, not a habit.
inline constexpr int largest_side = 16384;

// A size the window can take: each side between the minimum and largest_side.
bool plausible(const WindowSize& size);

// "<width> <height> normal|maximized\n"
std::string size_text(const WindowSize& size);
// The size in that text, or nullopt when it is anything else or implausible.
std::optional<WindowSize> parse_size(std::string_view text);

// The remembered size; default_size when the file is missing, unreadable or
// holds anything implausible.
WindowSize read_size(const std::filesystem::path& file);
// A remembered size no larger than the screen's work area (which a window
// larger than the screen would only cost memory and time to fill), and not
// below the minimum size; an unknown work area (a side of 0) leaves it.
WindowSize fit_to_screen(const WindowSize& size, const WindowSize& work_area);
// Replaces the file whole (see kept_file).
Status write_size(const std::filesystem::path& file, const WindowSize& size);

// The longest link address shown on hover; a page's address may be longer.
inline constexpr std::size_t longest_hover_text = 1024;
// What the hover overlay shows for a link: its address in ASCII form (host
// by domain-to-ASCII, the rest percent-encoded) without user name and
// password, which would only help an address pretend to be another; cut to
// longest_hover_text. nullopt for no link or an address that doesn't parse.
std::optional<std::string> hover_text(const char* link_address);

// Where the link address shows: bottom left, unless the pointer is in the
// bottom band of the left half, where the address would cover the link it
// names; then bottom right.
enum class HoverCorner { bottom_left, bottom_right };
inline constexpr int hover_band = 64;
HoverCorner hover_corner(double pointer_x, double pointer_y, int view_width, int view_height);

enum class ColourScheme { light, dark };
// Whether the desktop asks for dark pages: the application's dark
// preference, or a theme whose name ends in "-dark" or ":dark".
ColourScheme colour_scheme(bool prefers_dark, std::string_view theme_name);

// The desktop's colour-scheme preference as its settings portal states it
// (org.freedesktop.appearance, color-scheme): 1 prefers dark, 2 prefers
// light; 0, another number or no answer states none.
enum class DesktopPreference { none, dark, light };
DesktopPreference desktop_preference(std::optional<std::uint32_t> color_scheme);
// The application's dark preference under the desktop's: the desktop's
// where it states one, else the application's own setting.
bool prefers_dark(DesktopPreference desktop, bool own_setting);
// The start page's background colour ("#rrggbb") in that scheme.
std::string_view start_page_background(ColourScheme scheme);
// What the view paints behind a page that paints no background of its own:
// the start page's colour on the start page (so the first frame already has
// it), white on every other page, as the engine would (a dark colour there
// would put a page's default black text on black).
std::string_view view_background(std::string_view page_address, ColourScheme scheme);

}  // namespace quarnel::rules::habits
