// Page zoom: the steps that Ctrl+plus and Ctrl+minus walk, and the level
// remembered across runs in a file of the per-user data folder.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace quarnel::rules::zoom {

inline constexpr double default_level = 1.0;

// The next step above or below level (levels between steps go to the
// neighbouring step); the ends of the scale stay where they are.
double larger(double level);
double smaller(double level);

// The remembered level; the default when the file is missing or holds
// anything but one of the steps.
double read_level(const std::filesystem::path& file);
// Writes the level through a temporary file and a rename, so a reader never
// sees half a file.
Status write_level(const std::filesystem::path& file, double level);

// "120 %": the level as the user reads it, in whole percent.
std::string percent_text(double level);

// Ctrl+scroll. A touchpad sends many small smooth deltas per gesture: they
// add up, and each whole unit of them is one step; a wheel click is one unit.
// Turning back drops what was gathered in the other direction.
class ScrollSteps {
public:
    // Takes a vertical delta (negative: up); returns the steps to take,
    // positive towards larger, negative towards smaller, 0 for none yet.
    int add(double delta_y);
    // The gesture ended (the fingers left the touchpad).
    void reset() { gathered_ = 0; }

private:
    double gathered_ = 0;
};

}  // namespace quarnel::rules::zoom
