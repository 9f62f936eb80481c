/*
 * Moves a zoom level along a fixed scale, keeps it in a small text file, and turns scroll deltas
 * into numbers of steps. A level read from the file is accepted just when it lies on the scale;
 * anything else gives default_level. ScrollSteps holds the unused fraction of a step between
 * calls.
 */
#include "rules/zoom.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "base/small_file.hpp"
#include "rules/kept_file.hpp"

namespace quarnel::rules::zoom {
namespace {

// Must stay in ascending order: larger takes the first step above the level, and smaller searches
// from the back for the first below.
constexpr std::array<double, 15> steps = {0.3, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                          1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};
// Absorbs small rounding differences. Without it, larger(0.9999) would return 1.0 and hardly move;
// with it, the answer is 1.1.
constexpr double tolerance = 0.001;

bool is_step(double level) {
    for (double step : steps)
        if (std::fabs(step - level) < tolerance) return true;
    return false;
}

std::string text_of(double level) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, level);
    return error == std::errc() ? std::string(buffer, end) : std::string("1");
}

}  // namespace

double larger(double level) {
    for (double step : steps)
        if (step > level + tolerance) return step;
    return steps.back();
}

double smaller(double level) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (*step < level - tolerance) return *step;
    return steps.front();
}

double read_level(const std::filesystem::path& file) {
    auto kept = small_file::read(file, rules::kept_file::most_bytes);
    if (!kept) rules::kept_file::say_default_is_used("zoom level", kept.error());
    if (!kept || !*kept) return default_level;
    std::string text = std::move(**kept);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    double level = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    // The whole text must be the number: "1.1x" parses as 1.1 but stops before the x, and is
    // refused.
    if (error != std::errc() || end != text.data() + text.size() || !is_step(level)) return default_level;
    return level;
}

Status write_level(const std::filesystem::path& file, double level) {
    return rules::kept_file::replace(file, text_of(level) + "\n");
}

std::string percent_text(double level) { return std::to_string(std::lround(level * 100)) + " %"; }

int ScrollSteps::add(double delta_y) {
    if (!std::isfinite(delta_y) || delta_y == 0) return 0;
    // A change of direction drops the fraction gathered the other way, so the new direction starts
    // from zero.
    if ((delta_y < 0) != (gathered_ < 0)) gathered_ = 0;
    gathered_ += delta_y;
    const double whole = std::trunc(gathered_);
    // The fraction is kept for the next call: 0.6 and 0.6 make 1.2, which returns -1 and leaves
    // 0.2.
    gathered_ -= whole;
    // A flung delta can't take more steps than the scale has.
    const double bounded = std::clamp(whole, -double(steps.size()), double(steps.size()));
    return -static_cast<int>(bounded);
}

}  // namespace quarnel::rules::zoom
