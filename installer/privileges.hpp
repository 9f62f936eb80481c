// Running a command as root for an installation: pkexec first, then sudo
// with a password dialog that sudo itself asks for only when it needs a
// password, then sudo on the program's own standard streams. The password
// goes from the dialog to sudo and nowhere else: it never passes through
// this process and never reaches the command's standard input. Internal to
// the installer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarnel::installer::privileges {

inline constexpr const char* password_prompt = "Enter your password to install the update:";

// Success as soon as one way runs the command with exit status 0. The next
// way is tried only when a way could not run the command at all (pkexec
// missing or not authorised, sudo refusing); a dismissed pkexec dialog ends
// with installation_cancelled, and the command's own failure ends with its
// message.
// When plain sudo is reached: the system's message when it can't be
// started, "Failed to install package" when it exits non-zero.
[[nodiscard]] Status run_as_root(const std::vector<std::string>& command);

// The error of a command that ran and failed: its name, how it ended and
// the start of what it wrote on standard error.
std::string command_failed_text(std::string_view program, int wait_status, std::string_view errors);

}  // namespace quarnel::installer::privileges
