/*
 * Turns a window size into one line of text and back, and decides small matters of appearance:
 * which link text shows, in which corner, and on what colours. write_size stores what size_text
 * makes; read_size hands the stored text to parse_size and falls back to default_size. The colour
 * functions fit together as a chain: desktop_preference gives what prefers_dark takes, its answer
 * suits colour_scheme, and that scheme picks the backgrounds. No state is held between calls.
 */
#include "rules/habits.hpp"

#include <algorithm>
#include <charconv>

#include "base/small_file.hpp"
#include "links/places.hpp"
#include "links/url.hpp"
#include "rules/kept_file.hpp"

namespace quarnel::rules::habits {
namespace {

// A file this small is all a size needs; anything longer is not ours.
constexpr std::size_t longest_size_file = 64;

std::optional<int> read_number(std::string_view& text) {
    int value = 0;
    // from_chars skips no blanks and takes no "+", and a number too large for int is an error. A
    // minus sign does pass; plausible refuses the negative size later.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// On a mismatch text stays as it was, so parse_size can try "maximized" first and then "normal" at
// the same place.
bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

bool plausible(const WindowSize& size) {
    return size.width >= minimum_size.width && size.height >= minimum_size.height && size.width <= largest_side &&
           size.height <= largest_side;
}

std::string size_text(const WindowSize& size) {
    return std::to_string(size.width) + " " + std::to_string(size.height) +
           (size.maximized ? " maximized\n" : " normal\n");
}

std::optional<WindowSize> parse_size(std::string_view text) {
    WindowSize size;
    auto width = read_number(text);
    if (!width || !take(text, " ")) return std::nullopt;
    auto height = read_number(text);
    if (!height || !take(text, " ")) return std::nullopt;
    size.width = *width;
    size.height = *height;
    if (take(text, "maximized")) size.maximized = true;
    else if (!take(text, "normal")) return std::nullopt;
    // The final newline may be missing, but nothing else may follow: "normal\n" and "normal" pass,
    // "normal \n" does not.
    if (text != "\n" && !text.empty()) return std::nullopt;
    if (!plausible(size)) return std::nullopt;
    return size;
}

WindowSize read_size(const std::filesystem::path& file) {
    auto kept = small_file::read(file, longest_size_file);
    // Only a failed read is reported; a read that succeeds without any text gives the default
    // silently.
    if (!kept) rules::kept_file::say_default_is_used("window size", kept.error());
    if (!kept || !*kept) return default_size;
    return parse_size(**kept).value_or(default_size);
}

WindowSize fit_to_screen(const WindowSize& size, const WindowSize& work_area) {
    if (work_area.width <= 0 || work_area.height <= 0) return size;
    WindowSize fitted = size;
    // The minimum wins over a smaller work area, so the result can still be larger than the
    // screen.
    fitted.width = std::min(size.width, std::max(work_area.width, minimum_size.width));
    fitted.height = std::min(size.height, std::max(work_area.height, minimum_size.height));
    return fitted;
}

Status write_size(const std::filesystem::path& file, const WindowSize& size) {
    return rules::kept_file::replace(file, size_text(size));
}

std::optional<std::string> hover_text(const char* link_address) {
    if (!link_address || !*link_address) return std::nullopt;
    auto parsed = links::parse(link_address);
    if (!parsed) return std::nullopt;
    std::string text = parsed->href_without_credentials();
    // The serialisation is ASCII, so any cut falls on a character boundary.
    if (text.size() > longest_hover_text) text.resize(longest_hover_text);
    return text;
}

HoverCorner hover_corner(double pointer_x, double pointer_y, int view_width, int view_height) {
    // The text moves right only while the pointer is low in the left half, where it would cover
    // what is pointed at: in a view 800 wide, x = 399 counts and 400 does not.
    const bool in_band = pointer_y >= view_height - hover_band && pointer_x < view_width / 2.0;
    return in_band ? HoverCorner::bottom_right : HoverCorner::bottom_left;
}

ColourScheme colour_scheme(bool prefers_dark, std::string_view theme_name) {
    if (prefers_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark")) return ColourScheme::dark;
    return ColourScheme::light;
}

DesktopPreference desktop_preference(std::optional<std::uint32_t> color_scheme) {
    // An empty optional equals no number, so a missing setting ends as none, like any value but 1
    // and 2.
    if (color_scheme == 1u) return DesktopPreference::dark;
    if (color_scheme == 2u) return DesktopPreference::light;
    return DesktopPreference::none;
}

bool prefers_dark(DesktopPreference desktop, bool own_setting) {
    // A desktop that asks for light overrides an own setting of dark.
    if (desktop == DesktopPreference::none) return own_setting;
    return desktop == DesktopPreference::dark;
}

std::string_view start_page_background(ColourScheme scheme) {
    return scheme == ColourScheme::dark ? "#0b0e14" : "#f6f8fb";
}

std::string_view view_background(std::string_view page_address, ColourScheme scheme) {
    // Nothing loaded yet is the first frame, which the start page's is.
    const bool start_page = page_address.empty() ||
                            (page_address.starts_with(links::local_asset_scheme) &&
                             page_address.substr(links::local_asset_scheme.size()).starts_with(":"));
    return start_page ? start_page_background(scheme) : "#ffffff";
}

}  // namespace quarnel::rules::habits
