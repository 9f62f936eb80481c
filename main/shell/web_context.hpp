// The web engine's context: site data and cookies in the per-user data
// folder, caches in the cache folder, the local asset origin, the web-process sandbox and spell checking.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "rules/app_context.hpp"

namespace quarnel::shell {

// The application's folder in the user's XDG data home (~/.local/share):
// site data, cookies, the zoom level.
std::optional<std::filesystem::path> data_folder(const rules::AppContext& context);
// Its folder in the user's XDG cache home (~/.cache): the site caches.
std::optional<std::filesystem::path> cache_folder(const rules::AppContext& context);

// A new context, with the web process in a sandbox when the probe's answer
// allows it; policy (the start page's Content-Security-Policy) must outlive
// the context.
// What stands at the place of the data or the cache folder and is no folder
// (a plain file): a text naming it and what to do.
std::optional<std::string> folders_in_the_way(const rules::AppContext& context);
// kept: site data and cookies in the data folder, caches in the cache
// folder; none: nothing on disk (when a folder can't be made).
enum class Storage { kept, none };
WebKitWebContext* make_web_context(const rules::AppContext& context, const std::string* policy, Status sandbox,
                                   Storage storage = Storage::kept);

// Turns spell checking on in the languages of the user's locale; without a
// dictionary for any of them it stays off. Returns the languages in use.
std::string enable_spell_checking(WebKitWebContext* web_context);

}  // namespace quarnel::shell
