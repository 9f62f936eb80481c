// Page zoom: the steps that Ctrl+plus and Ctrl+minus walk, and the level
// remembered across runs in a file of the per-user data folder.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace quarnel::zoom {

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

}  // namespace quarnel::zoom
