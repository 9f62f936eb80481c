// Rules of the main window that need no toolkit: the page globals, the
// check-for-updates address and the decision log.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "links/places.hpp"
#include "links/url.hpp"

namespace quarnel::rules::startup {

inline constexpr std::string_view app_request_scheme = "quarnel-mail-app";
inline constexpr std::string_view check_for_updates_address = "quarnel-mail-app://check-for-updates";

// Scheme exactly "quarnel-mail-app" and host exactly "check-for-updates".
bool is_check_for_updates(const links::Url& address);

enum class UpdatesAvailable { no, yes };

// {"checkForUpdates":…,"platform":"linux","updates":…,"version":…} as compact JSON.
std::string application_object(std::string_view version, UpdatesAvailable updates);
// "window.__QUARNEL_MAIL__ = <mail as JSON string>; window.__QUARNEL_MAIL_APP__ = <object>;"
std::string page_globals_script(const links::Url& mail, std::string_view version,
                                UpdatesAvailable updates);

// The decision log: on while QUARNEL_MAIL_LOG is present (any value).
bool decision_log_enabled();
// "[quarnel-mail] <message>\n" on standard error, as one write, when enabled.
void log_decision(std::string_view message);

// Start-up steps for the benchmark, on while QUARNEL_MAIL_TIMING is present
// (any value): "[timing] <seconds since the epoch, 6 decimals> <step>\n" on
// standard error, so that a reader can put them beside its own clock.
bool timing_enabled();
std::string timing_line(std::string_view step, std::chrono::system_clock::time_point at);
void log_timing(std::string_view step);

// URL text for log lines: the normalised text without user info, as
// text::for_log quotes outside text (a data: address can be megabytes).
inline constexpr std::size_t longest_logged_address = text::logged_characters;
std::string loggable(const links::Url& address);

// The first path, from folder itself upwards, that exists as something else
// than a folder (a plain file, a link to one, a link loop); nullopt when the
// nearest existing one is a folder (missing folders can be made).
std::optional<std::filesystem::path> not_a_folder_at_or_above(const std::filesystem::path& folder);

// What keeps folder from being a folder the program can keep its data in:
// it, or a folder above it, is something else than a folder (a plain file).
// The text names that path and what to do; nullopt when nothing is in the way
// (missing folders are made).
std::optional<std::string> folder_in_the_way(const std::filesystem::path& folder);

// The files of the user's that the toolkit and the libraries it loads read
// at start, opened without a bound and waiting (the X resources, the GTK
// settings and style, the settings database, the font configuration, the
// GL driver's options): a pipe there holds the start for good, a device
// fills the memory. From the home, configuration and data folders and the
// machine's host name.
struct ToolkitFolders {
    std::filesystem::path home;
    std::filesystem::path config;
    std::filesystem::path data;
    std::string host_name;
};
std::vector<std::filesystem::path> toolkit_start_files(const ToolkitFolders& folders);
// The first of files that exists as something else than a regular file (a
// link followed), as the line that says so and what to do; nullopt when
// none does. Looks without opening anything.
std::optional<std::string> toolkit_file_in_the_way(const std::vector<std::filesystem::path>& files);

// The address the start-up probe asks: the mail web app's without user
// name and password, which would go out as Basic credentials after a 401.
std::string probe_address(const links::Url& mail);

// How the start page opens: probing at once, offline after a failed load
// (it retries by itself), offline for good until the user asks, or handing
// over at once because the program's own probe already had an answer.
enum class StartPage { connecting, offline, stay_offline, answered };
// The start page's address in the local asset scheme, with the state and the
// address it returns to as its query.
std::string start_page_address(StartPage state, std::optional<std::string_view> return_to);

// Whether the page policy's connect-src surely admits a request for the
// address: a source of the same scheme and host whose port is the address's
// (written or the scheme's default) or "*". Any other form (wildcard hosts,
// paths, keywords) counts as no, so that only the page's own probe, under
// the real policy, decides for it.
bool connect_src_admits(std::string_view policy, const links::Url& address);

// Counts the ends of the web process; too many in a short while means the
// page would only crash again.
class CrashHistory {
public:
    using Clock = std::chrono::steady_clock;
    // Records an end at `now`; true when it is the third within a minute.
    bool record_and_check(Clock::time_point now);

private:
    std::deque<Clock::time_point> ends_;
};

// The spell-checking languages of the user's locale: the entries of
// LANGUAGE (colon-separated) then LANG, without encoding and modifier
// ("en_US.UTF-8" gives "en_US"), without C and POSIX, each once.
std::vector<std::string> spell_checking_languages(std::optional<std::string_view> language,
                                                  std::optional<std::string_view> lang);

// How the views render: by the engine's own policy, or without compositing,
// which is faster and lighter than compositing through a software GL
// renderer where there is no GPU. Whoever sets the engine's
// WEBKIT_DISABLE_COMPOSITING_MODE, to any value, gets what the engine does
// with it.
enum class Rendering { engine_policy, no_compositing };
struct RenderingFacts {
    bool gpu = false;                   // a render node or a GPU driver's device
    bool software_gl_forced = false;    // LIBGL_ALWAYS_SOFTWARE set, not "0"
    bool compositing_chosen = false;    // WEBKIT_DISABLE_COMPOSITING_MODE set
};
Rendering choose_rendering(const RenderingFacts& facts);

}  // namespace quarnel::rules::startup
