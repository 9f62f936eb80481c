// Lines on standard error. Each goes out in one write (more only after a
// short one), so lines of several threads or of a child never interleave; a
// failed write is not reported, there being nowhere left to report it.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "base/fd.hpp"

namespace quarnel::diagnostics {

inline void write_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    (void)write_all(STDERR_FILENO, line);
}

// "[source] message", the form of every line but the start-up failures'.
inline void write_line(std::string_view source, std::string_view message) {
    std::string line;
    line.reserve(source.size() + message.size() + 3);
    line.append("[").append(source).append("] ").append(message);
    write_line(line);
}

}  // namespace quarnel::diagnostics
