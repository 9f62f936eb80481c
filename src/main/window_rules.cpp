/*
 * Builds the script that defines the page's two globals, recognises the check-for-updates address,
 * and writes the decision log. The functions keep no state between calls.
 */
#include "main/window_rules.hpp"

#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace quarnel::window_rules {

bool is_check_for_updates(const url::Url& address) {
    return address.scheme() == "quarnel-mail-app" && address.host() == std::string("check-for-updates");
}

std::string application_object(std::string_view version, UpdatesAvailable updates) {
    // nlohmann's default object keeps keys in byte order, which is the order
    // pages are promised: checkForUpdates, platform, updates, version.
    nlohmann::json object = {
        {"platform", "linux"},
        {"version", std::string(version)},
        {"updates", updates == UpdatesAvailable::yes},
        {"checkForUpdates", std::string(check_for_updates_address)},
    };
    // Compact output on one line. Bytes that are not valid UTF-8 become U+FFFD; with nlohmann's
    // default handler dump would throw on them.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_globals_script(const url::Url& mail, std::string_view version,
                                UpdatesAvailable updates) {
    // Dumping the address as JSON adds the quotes and escapes any quote or backslash in it, so it
    // stays one string literal in the script.
    const std::string mail_text =
        nlohmann::json(mail.href()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "window.__QUARNEL_MAIL__ = " + mail_text + "; window.__QUARNEL_MAIL_APP__ = " +
           application_object(version, updates) + ";";
}

// Only presence counts, so an empty value turns the log on too.
bool decision_log_enabled() { return std::getenv("QUARNEL_MAIL_LOG") != nullptr; }

void log_decision(std::string_view message) {
    if (!decision_log_enabled()) return;
    std::string line = "[quarnel-mail] ";
    line.append(message);
    line.push_back('\n');
    // One write, so that lines from several sources never interleave.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string loggable(const url::Url& address) { return address.href_without_credentials(); }

}  // namespace quarnel::window_rules
