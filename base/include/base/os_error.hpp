// The operating system's text for an error number, as error values carry it.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace quarnel {

// "No such file or directory" for ENOENT.
inline std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }
// "No such file or directory (os error 2)": with the number, as the lines
// written to standard error give it.
inline std::string numbered_os_error_text(int error) {
    return os_error_text(error) + " (os error " + std::to_string(error) + ")";
}
inline Error os_error(int error) { return fail(os_error_text(error)); }
// The error that the last failed system call left in errno.
inline Error last_os_error() { return os_error(errno); }

}  // namespace quarnel
