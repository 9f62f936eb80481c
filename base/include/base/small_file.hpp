// Reading a small file that the program needs at start or on the UI thread
// (a kept setting, the desktop's folder settings, a kernel text): only a
// regular file, opened without waiting and read to a bound, so that a pipe,
// a device or a huge file at its place can neither stall nor swell the
// program. Every such read goes through here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace quarnel::small_file {

// Enough for any settings file the program reads.
inline constexpr std::size_t default_most_bytes = 65536;

// The file's text: nullopt when there is no such file; an error naming the
// path when something else is at its place (a folder, a device, a pipe, a
// link to one of them), when it holds more than most bytes, or when it can't
// be read. A kernel file (size 0 until read) is read up to the bound.
Result<std::optional<std::string>> read(const std::filesystem::path& file,
                                        std::size_t most = default_most_bytes);

}  // namespace quarnel::small_file
