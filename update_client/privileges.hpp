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

// The exit status is the command's; an error when the last way could not be
// started (the system's message) or exited non-zero ("Failed to install package").
[[nodiscard]] Status run_as_root(const std::vector<std::string>& command);

}  // namespace quarnel::update_client::privileges
