// Small files the program keeps across runs in its data folder (the zoom
// level, the window's size), replaced whole so a reader never sees half.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace quarnel::kept_file {

// Writes text to a temporary file beside file, flushes it to the disk and
// renames it over file; the folder is made when missing. On failure nothing
// is left behind and file keeps what it held.
Status replace(const std::filesystem::path& file, std::string_view text);

}  // namespace quarnel::kept_file
