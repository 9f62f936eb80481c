// The web engine's context: site data and cookies in the per-user data
// folder, the local asset origin, the web-process sandbox and spell checking.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "main/app_context.hpp"

namespace quarnel::shell {

// The user's XDG data home (~/.local/share), if it can be determined.
std::optional<std::string> data_home();
// The application's folder in it (site data, cookies, the zoom level).
std::optional<std::filesystem::path> data_folder(const AppContext& context);

// A new context; policy (the start page's Content-Security-Policy) must
// outlive it.
WebKitWebContext* make_web_context(const AppContext& context, const std::string* policy);

// Whether the web process can run in bubblewrap here: the tools are present
// and a sandbox of the same kind starts. Error: why not, for one line on
// standard error.
Status sandbox_available();

// Turns spell checking on in the languages of the user's locale; without a
// dictionary for any of them it stays off. Returns the languages in use.
std::string enable_spell_checking(WebKitWebContext* web_context);

}  // namespace quarnel::shell
