// Rules of the main window that need no toolkit: the page globals, the
// check-for-updates address and the decision log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "links/url.hpp"

namespace quarnel::window_rules {

inline constexpr std::string_view check_for_updates_address = "quarnel-mail-app://check-for-updates";

// Scheme exactly "quarnel-mail-app" and host exactly "check-for-updates".
bool is_check_for_updates(const url::Url& address);

enum class UpdatesAvailable { no, yes };

// {"checkForUpdates":…,"platform":"linux","updates":…,"version":…} as compact JSON.
std::string application_object(std::string_view version, UpdatesAvailable updates);
// "window.__QUARNEL_MAIL__ = <mail as JSON string>; window.__QUARNEL_MAIL_APP__ = <object>;"
std::string page_globals_script(const url::Url& mail, std::string_view version,
                                UpdatesAvailable updates);

// The decision log: on while QUARNEL_MAIL_LOG is present (any value).
bool decision_log_enabled();
// "[quarnel-mail] <message>\n" on standard error, as one write, when enabled.
void log_decision(std::string_view message);

// URL text for log lines: the normalised text without user info.
std::string loggable(const url::Url& address);

}  // namespace quarnel::window_rules
