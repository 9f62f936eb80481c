/*
 * Gathers the checks, texts and choices the program needs around its start. Some functions build
 * text for pages and logs, others look for files that would block the start, and the rest turn
 * given facts into a choice of languages, rendering or policy match. Most work from their
 * arguments alone; the log switches read the environment and the path checks read the file system.
 * CrashHistory keeps state between calls, so one object has to see all the ends it is to count.
 */
#include "rules/startup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/diagnostics.hpp"
#include "base/environment.hpp"
#include "base/fd.hpp"
#include "base/text.hpp"

namespace quarnel::rules::startup {

// The host is optional, and a missing one compares unequal, so such an address is no request. Path
// and query are not looked at.
bool is_check_for_updates(const links::Url& address) {
    return address.scheme() == app_request_scheme && address.host() == std::string("check-for-updates");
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
    // With the replace handler, invalid UTF-8 in the version becomes a replacement character; the
    // default handler would throw here.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_globals_script(const links::Url& mail, std::string_view version,
                                UpdatesAvailable updates) {
    // Dumped as JSON, the address becomes a quoted string that JavaScript reads as a literal.
    // Quotes and backslashes in it are escaped, so they can't end the literal early.
    const std::string mail_text =
        nlohmann::json(mail.href()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "window.__QUARNEL_MAIL__ = " + mail_text + "; window.__QUARNEL_MAIL_APP__ = " +
           application_object(version, updates) + ";";
}

bool decision_log_enabled() { return environment::is_set("QUARNEL_MAIL_LOG"); }

void log_decision(std::string_view message) {
    if (decision_log_enabled()) diagnostics::write_line("quarnel-mail", message);
}

bool timing_enabled() { return environment::is_set("QUARNEL_MAIL_TIMING"); }

std::string timing_line(std::string_view step, std::chrono::system_clock::time_point at) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    std::string fraction = std::to_string(micros % 1000000);
    // The remainder loses its leading zeros as a number, so they are put back to six digits:
    // 12000345 microseconds leave 345, which becomes 000345, and the line shows 12.000345.
    fraction.insert(0, 6 - fraction.size(), '0');
    std::string line = "[timing] " + std::to_string(micros / 1000000) + "." + fraction + " ";
    line.append(step);
    line.push_back('\n');
    return line;
}

void log_timing(std::string_view step) {
    if (!timing_enabled()) return;
    (void)write_all(STDERR_FILENO, timing_line(step, std::chrono::system_clock::now()));
}

// Climbs from the folder to the nearest entry that exists and returns it if it is not a folder.
// For a/b/c where b is a plain file, c can't be found, and b is returned. Nothing is returned when
// that nearest entry is a folder, since the missing ones can then be looked for below it.
std::optional<std::filesystem::path> not_a_folder_at_or_above(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        // Looks at a link itself, not its target, so a dangling link counts as existing. The
        // status call below follows it, finds no folder, and the link is reported; a link to a
        // folder passes.
        const auto status = std::filesystem::symlink_status(at, error);
        if (!error && std::filesystem::exists(status)) {
            const bool folder_there = std::filesystem::is_directory(std::filesystem::status(at, error)) && !error;
            if (folder_there) return std::nullopt;
            return at;
        }
        // The parent of the root is the root itself, so without this the loop would not end when
        // the root can't be examined. A relative path ends at the empty path instead.
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

std::optional<std::string> folder_in_the_way(const std::filesystem::path& folder) {
    const auto in_the_way = not_a_folder_at_or_above(folder);
    if (!in_the_way) return std::nullopt;
    return in_the_way->string() + " is not a folder, so " + folder.string() +
           " can't be made: move it away, and start the program again";
}

std::vector<std::filesystem::path> toolkit_start_files(const ToolkitFolders& folders) {
    std::vector<std::filesystem::path> files = {folders.home / ".Xdefaults",
                                                folders.config / "gtk-3.0" / "settings.ini",
                                                folders.config / "gtk-3.0" / "gtk.css",
                                                folders.config / "dconf" / "user",
                                                folders.config / "fontconfig" / "fonts.conf",
                                                folders.home / ".fonts.conf",
                                                folders.data / "glib-2.0" / "schemas" / "gschemas.compiled",
                                                folders.home / ".drirc"};
    if (!folders.host_name.empty()) files.push_back(folders.home / (".Xdefaults-" + folders.host_name));
    return files;
}

std::optional<std::string> toolkit_file_in_the_way(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::error_code error;
        const auto status = std::filesystem::status(file, error);
        // status follows links, so a link to a regular file passes, and so does a missing file. A
        // folder, a named pipe or a device is reported.
        if (std::filesystem::is_regular_file(status) || !std::filesystem::exists(status)) continue;
        return file.string() + " is not a regular file, and the toolkit would wait on it or read it without end "
                               "at start: move it away, and start the program again";
    }
    return std::nullopt;
}

std::string probe_address(const links::Url& mail) { return mail.href_without_credentials(); }

std::string loggable(const links::Url& address) {
    return text::for_log(address.href_without_credentials());
}

namespace {

// Cuts off the encoding and the modifier: "de_DE.UTF-8" becomes "de_DE". The cut comes before the
// comparison, so "C.UTF-8" also counts as "C" and gives no language.
std::string_view language_of(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    return locale == "C" || locale == "POSIX" ? std::string_view() : locale;
}

}  // namespace

std::string start_page_address(StartPage state, std::optional<std::string_view> return_to) {
    std::string address = std::string(links::local_asset_origin) + "/index.html";
    std::vector<std::string> query;
    if (state == StartPage::offline) query.emplace_back("state=offline");
    if (state == StartPage::stay_offline) query.emplace_back("state=stay");
    if (state == StartPage::answered) query.emplace_back("state=answered");
    // Encoding keeps an & or # in return_to from ending the value: offline with "a/b" gives
    // ?state=offline&return=a%2Fb.
    if (return_to) query.push_back("return=" + text::percent_encode_all_but_unreserved(*return_to));
    for (std::size_t i = 0; i < query.size(); ++i) address += (i == 0 ? "?" : "&") + query[i];
    return address;
}

namespace {

// The sources of one directive ("connect-src a b") of a policy text.
std::vector<std::string_view> directive_sources(std::string_view policy, std::string_view name) {
    std::vector<std::string_view> sources;
    while (!policy.empty()) {
        // The last directive may lack a semicolon; find then returns npos, and min turns it into
        // the rest of the text.
        const std::size_t end = std::min(policy.find(';'), policy.size());
        std::string_view directive = policy.substr(0, end);
        policy.remove_prefix(std::min(end + 1, policy.size()));
        std::vector<std::string_view> words;
        while (!directive.empty()) {
            const std::size_t start = directive.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            directive.remove_prefix(start);
            const std::size_t stop = std::min(directive.find_first_of(" \t"), directive.size());
            words.push_back(directive.substr(0, stop));
            directive.remove_prefix(stop);
        }
        // The first directive of that name decides, even with no sources after it; later
        // duplicates are not read.
        if (!words.empty() && words.front() == name) return {words.begin() + 1, words.end()};
    }
    return sources;
}

// Compares scheme and host as a plain prefix, then requires that what follows be nothing or a
// port. For host a.b, a source naming a.b.c leaves ".c" and is refused. Keywords, wildcard hosts
// and sources with a path don't match either.
bool source_admits(std::string_view source, const links::Url& address) {
    const std::string prefix = address.scheme() + "://" + address.host().value_or("");
    if (!address.host() || !source.starts_with(prefix)) return false;
    const std::string_view port = source.substr(prefix.size());
    if (port.empty()) return !address.port();
    if (port == ":*") return true;
    return address.port() && port.starts_with(':') && port.substr(1) == std::to_string(*address.port());
}

}  // namespace

bool connect_src_admits(std::string_view policy, const links::Url& address) {
    if (!links::is_http_or_https(address)) return false;
    // A policy without connect-src yields no sources and so admits nothing; default-src is not
    // consulted.
    const auto sources = directive_sources(policy, "connect-src");
    return std::any_of(sources.begin(), sources.end(),
                       [&](std::string_view source) { return source_admits(source, address); });
}

// Counts the ends of the last minute, this one included, and returns true from the third on. Ends
// at 0, 20 and 59 seconds give true; at 0, 30 and 60 the first is exactly a minute old, is
// dropped, and two remain. Old times are dropped from the front, so calls must come in time order.
bool CrashHistory::record_and_check(Clock::time_point now) {
    constexpr auto window = std::chrono::minutes(1);
    constexpr std::size_t too_many = 3;
    ends_.push_back(now);
    while (!ends_.empty() && now - ends_.front() >= window) ends_.pop_front();
    return ends_.size() >= too_many;
}

// Keeps the order of preference: the colon-separated list first, then lang.
// "de_DE:en_US:de_DE.UTF-8" with lang "fr_FR.UTF-8" gives de_DE, en_US, fr_FR, as duplicates and
// empty entries are skipped.
std::vector<std::string> spell_checking_languages(std::optional<std::string_view> language,
                                                  std::optional<std::string_view> lang) {
    std::vector<std::string> found;
    auto add = [&](std::string_view locale) {
        const std::string_view name = language_of(locale);
        if (!name.empty() && std::find(found.begin(), found.end(), name) == found.end()) found.emplace_back(name);
    };
    for (std::string_view rest = language.value_or(""); !rest.empty();) {
        const std::size_t colon = rest.find(':');
        add(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (lang) add(*lang);
    return found;
}

Rendering choose_rendering(const RenderingFacts& facts) {
    // Tested first, so that neither a missing GPU nor forced software GL overrides a choice of
    // compositing.
    if (facts.compositing_chosen) return Rendering::engine_policy;
    return facts.gpu && !facts.software_gl_forced ? Rendering::engine_policy : Rendering::no_compositing;
}

}  // namespace quarnel::rules::startup
