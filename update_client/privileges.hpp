// Running a command as root for an installation: pkexec first, then sudo
// with a password dialog that sudo itself asks for only when it needs a
// password, then sudo on the program's own standard streams. The password
// goes from the dialog to sudo and nowhere else: it never passes through
// this process and never reaches the command's standard input. Internal to
// the installer.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace quarnel::update_client::privileges {

inline constexpr const char* password_prompt = "Enter your password to install the update:";

// Success as soon as one way runs the command with exit status 0. Else the
// last way's error: the system's message when plain sudo can't be started,
// "Failed to install package" when it exits non-zero.
[[nodiscard]] Status run_as_root(const std::vector<std::string>& command);

}  // namespace quarnel::update_client::privileges
