/*
 * Fills the script templates with JSON-encoded values and decides whether a command sent by a page
 * may run. A posted message goes through request_from_message, then CommandLayer::handle, which
 * checks key, frame and origin, pools the URL entries of the matching grants and only then looks
 * up the command's function; reply_text turns the answer into text. The key given to
 * command_relay_script must be the one the CommandLayer was built with, or its requests are
 * refused. Bad input comes back as an error in a Result, while an invalid embedded table or a lack
 * of random bytes aborts the process.
 */
#include "page_integration/page_integration.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <span>

#include "app_config/app_config.hpp"
#include "base/diagnostics.hpp"
#include "page_integration/page_scripts.hpp"

namespace quarnel::page_integration {
namespace {

using nlohmann::json;

// Each placeholder has to match the script template letter for letter: replace_placeholder leaves
// the script as it is when the name isn't found.
constexpr std::string_view key_placeholder = "__QUARNEL_RUN_KEY__";
constexpr std::string_view handler_placeholder = "__QUARNEL_MESSAGE_HANDLER__";
constexpr std::string_view leave_handler_placeholder = "__QUARNEL_LEAVE_QUESTION_HANDLER__";
constexpr std::string_view command_event_placeholder = "__QUARNEL_COMMAND_EVENT__";
constexpr std::string_view reply_event_placeholder = "__QUARNEL_REPLY_EVENT__";
constexpr std::string_view leave_event_placeholder = "__QUARNEL_LEAVE_QUESTION_EVENT__";
constexpr std::string_view most_characters_placeholder = "__QUARNEL_MOST_MESSAGE_CHARACTERS__";
// The events between the page's world and the window's own.
constexpr std::string_view command_event = "quarnel-command";
constexpr std::string_view reply_event = "quarnel-reply";
constexpr std::string_view leave_event = "quarnel-leave-question";
constexpr std::string_view protocols_placeholder = "__QUARNEL_OUTSIDE_PROTOCOLS__";
constexpr std::string_view origins_placeholder = "__QUARNEL_APP_ORIGINS__";
constexpr std::string_view open_url_command = "plugin:opener|open_url";

Error not_allowed(std::string_view command) {
    return fail("Command " + std::string(command) + " not allowed by ACL");
}

Error not_found(std::string_view command) { return fail("Command " + std::string(command) + " not found"); }

Error url_refused(std::string_view url) { return fail("Not allowed to open url " + std::string(url)); }

// Compact, with non-ASCII characters kept as they are. The replace handler turns invalid UTF-8
// into the replacement character; with the default handler dump would throw, and page text can
// reach this through a refusal or an answer.
std::string json_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Replaces the first occurrence only, so a template that needs a value twice has to store it in a
// variable. The value goes in as given; callers encode it first.
void replace_placeholder(std::string& script, std::string_view placeholder, const std::string& value) {
    const std::size_t at = script.find(placeholder);
    if (at != std::string::npos) script.replace(at, placeholder.size(), value);
}

// Takes as long for a wrong key of the right length whatever its content.
bool same_key(std::string_view given, std::string_view expected) {
    // An empty expected key matches nothing, not even an empty given key. The equal lengths also
    // keep given[i] in range below.
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered with OR and there is no early exit, so the time doesn't show how
    // many leading characters were right.
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// --- the permission table -------------------------------------------------------

// The only window there is; the command layer serves it.
constexpr std::string_view main_window = "main";

// Unlike the URL lists, this key must be present. An empty list is accepted, but a grant with no
// windows or no origins never applies. One item that isn't a text fails the whole list.
Result<std::vector<std::string>> text_list(const json& grant, const char* key, std::size_t number) {
    const auto found = grant.find(key);
    const std::string where = "grant " + std::to_string(number) + ": ";
    if (found == grant.end() || !found->is_array()) return fail(where + key + " must be a list of texts");
    std::vector<std::string> texts;
    for (const json& item : *found) {
        if (!item.is_string()) return fail(where + key + " must be a list of texts");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

Result<UrlEntry> url_entry(const json& entry, const std::string& where) {
    // Exactly one key means an entry can't carry both forms, and an extra key is an error instead
    // of being ignored.
    if (!entry.is_object() || entry.size() != 1) return fail(where + "a URL entry has one key, \"schemes\" or \"url\"");
    if (const auto schemes = entry.find("schemes"); schemes != entry.end()) {
        // A value of another type, such as a number, compares unequal to the text and gets this
        // error too.
        if (*schemes != "outside") return fail(where + "the only scheme set is \"outside\"");
        return UrlEntry{UrlEntry::Kind::outside_schemes, {}};
    }
    const auto pattern = entry.find("url");
    if (pattern == entry.end() || !pattern->is_string()) return fail(where + "a URL entry has one key, \"schemes\" or \"url\"");
    return UrlEntry{UrlEntry::Kind::pattern, pattern->get<std::string>()};
}

Result<std::vector<UrlEntry>> url_entries(const json& grant, const char* key, std::size_t number) {
    const std::string where = "grant " + std::to_string(number) + ": " + key + ": ";
    const auto found = grant.find(key);
    // A missing list counts as empty. For "allow" that means no address is permitted, for "deny"
    // that nothing is taken away.
    if (found == grant.end()) return std::vector<UrlEntry>{};
    if (!found->is_array()) return fail(where + "must be a list");
    std::vector<UrlEntry> entries;
    for (const json& item : *found) {
        auto entry = url_entry(item, where);
        if (!entry) return std::move(entry).take_error();
        entries.push_back(std::move(*entry));
    }
    return entries;
}

Result<Grant> read_grant(const json& item, std::size_t number) {
    const std::string where = "grant " + std::to_string(number) + ": ";
    if (!item.is_object()) return fail(where + "must be an object");
    // Refusing unknown keys matters most for "deny": misspelled, it would otherwise count as
    // absent and its entries would be lost without notice.
    for (const auto& [key, value] : item.items()) {
        if (key != "command" && key != "windows" && key != "origins" && key != "allow" && key != "deny")
            return fail(where + "unknown key \"" + key + "\"");
    }
    const auto command = item.find("command");
    if (command == item.end() || !command->is_string()) return fail(where + "command must be a text");
    auto windows = text_list(item, "windows", number);
    if (!windows) return std::move(windows).take_error();
    auto origins = text_list(item, "origins", number);
    if (!origins) return std::move(origins).take_error();
    auto allow = url_entries(item, "allow", number);
    if (!allow) return std::move(allow).take_error();
    auto deny = url_entries(item, "deny", number);
    if (!deny) return std::move(deny).take_error();
    return Grant{command->get<std::string>(), std::move(*windows), std::move(*origins), std::move(*allow),
                 std::move(*deny)};
}

bool is_local_asset_origin(const links::Url& origin) {
    return origin.scheme() == links::local_asset_scheme && origin.host() == std::string("localhost") &&
           !origin.port();
}

// The three fixed words are tried before the entry is read as an address. Mail and auth compare
// with the places handed to the layer, so the table needn't change when those point elsewhere. Any
// other entry that doesn't parse matches no origin.
bool origin_matches(std::string_view entry, const links::Url& origin, const links::Places& places) {
    if (entry == "local-asset") return is_local_asset_origin(origin);
    if (entry == "mail") return links::same_origin(origin, places.mail);
    if (entry == "auth") return links::same_origin(origin, places.auth);
    const Result<links::Url> written = links::parse(entry);
    return written && links::same_origin(origin, *written);
}

bool grant_applies(const Grant& grant, const CommandRequest& request, const links::Url& origin,
                   const links::Places& places) {
    // The command name is compared exactly; "*" has a meaning in URL patterns only.
    if (grant.command != request.command) return false;
    const auto has_main = std::find(grant.windows.begin(), grant.windows.end(), main_window) != grant.windows.end();
    return has_main && std::any_of(grant.origins.begin(), grant.origins.end(), [&](const std::string& entry) {
               return origin_matches(entry, origin, places);
           });
}

// "*" stands for any text, everything else for itself.
bool matches_pattern(std::string_view text, std::string_view pattern) {
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return text == pattern;
    if (!text.starts_with(pattern.substr(0, star))) return false;
    const std::string_view rest = pattern.substr(star + 1);
    // The end position is included so that "*" can also stand for no text at all.
    for (std::size_t at = star; at <= text.size(); ++at) {
        if (matches_pattern(text.substr(at), rest)) return true;
    }
    return false;
}

bool entry_matches(const UrlEntry& entry, const links::Url& address) {
    if (entry.kind == UrlEntry::Kind::outside_schemes) return links::may_leave_app(address);
    // The pattern is compared with the parsed address written out again by href(), not with the
    // text the page sent.
    return matches_pattern(address.href(), entry.pattern);
}

// The URL entries of every grant that applies to a request.
struct UrlPermissions {
    std::vector<UrlEntry> allow;
    std::vector<UrlEntry> deny;

    bool allows(const links::Url& address) const {
        const auto matches = [&](const UrlEntry& entry) { return entry_matches(entry, address); };
        return std::any_of(allow.begin(), allow.end(), matches) && std::none_of(deny.begin(), deny.end(), matches);
    }
};

// --- the commands the facilities register ----------------------------------------

Result<json> open_url(const json& args, const UrlPermissions& permissions, const Effects& effects) {
    if (!args.is_object()) return fail("Command plugin:opener|open_url needs an argument object");
    const auto given = args.find("url");
    if (given == args.end()) return fail("Command plugin:opener|open_url needs the argument url");
    // A url that isn't a text is still written out as JSON, so that the refusal can show what was
    // given.
    const std::string text = given->is_string() ? given->get<std::string>() : json_text(*given);
    // No named programs may be started: only the desktop's own openers.
    const auto program = args.find("with");
    // A "with" that is absent or null passes; any other value refuses the request before the
    // address is looked at.
    if (!given->is_string() || (program != args.end() && !program->is_null())) return url_refused(text);
    const Result<links::Url> address = links::parse(text);
    if (!address || !permissions.allows(*address)) return url_refused(text);
    // Calling an empty std::function throws, so a shell that supplies no opener gets an error text
    // here.
    if (!effects.open_url) return fail("Opening addresses outside the app is not available");
    effects.open_url(*address);
    // The success answer is JSON null, which reply_text writes as "null".
    return json(nullptr);
}

using CommandHandler = Result<json> (*)(const json& args, const UrlPermissions& permissions, const Effects& effects);

// All commands share one signature, so handle can run any of them without knowing its arguments;
// each function checks its own args.
struct RegisteredCommand {
    std::string_view name;
    CommandHandler run;
};

// A new command needs an entry here and also a grant in the permission table, since handle checks
// the grant first.
constexpr std::array registered_commands = {RegisteredCommand{open_url_command, &open_url}};

CommandHandler registered(std::string_view command) {
    for (const RegisteredCommand& entry : registered_commands)
        if (entry.name == command) return entry.run;
    return nullptr;
}

// --- randomness ----------------------------------------------------------------------

// How deeply arrays and objects nest in a JSON text, read without parsing
// (brackets inside strings don't count), up to one past the limit.
std::size_t nesting_depth(std::string_view text) {
    // For [{"a":"["}] the result is 2: the bracket in the string is skipped. A backslash marks the
    // next character as escaped, so \" doesn't end a string.
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stopping here makes most_message_depth + 1 the highest result, which is all the
            // caller needs to refuse.
            if (deepest > most_message_depth) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from the bytes it already has. A result of zero counts as failure, or the loop might never end.
bool fill_from_getrandom(std::span<unsigned char> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Fills the whole buffer from its start, so bytes left by a partly successful getrandom don't
// matter. A failed open or a short read leaves the stream in a failed state and gives false.
bool fill_from_urandom(std::span<unsigned char> bytes) {
    std::ifstream device("/dev/urandom", std::ios::binary);
    device.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return device && static_cast<std::size_t>(device.gcount()) == bytes.size();
}

}  // namespace

// The result includes the surrounding quotes and escapes quotes and backslashes inside, so it goes
// into a script as a complete string literal: quarnel-reply becomes "quarnel-reply".
std::string quoted(std::string_view text) { return json_text(json(std::string(text))); }

// Takes the same two event names as command_relay_script; both must be filled from the same
// constants or requests and replies pass each other by.
std::string command_bridge_script() {
    std::string script(scripts::command_bridge);
    replace_placeholder(script, command_event_placeholder, quoted(command_event));
    replace_placeholder(script, reply_event_placeholder, quoted(reply_event));
    return script;
}

std::string command_relay_script(std::string_view key) {
    std::string script(scripts::command_relay);
    replace_placeholder(script, key_placeholder, quoted(key));
    replace_placeholder(script, handler_placeholder, quoted(message_handler_name));
    replace_placeholder(script, command_event_placeholder, quoted(command_event));
    replace_placeholder(script, reply_event_placeholder, quoted(reply_event));
    // Goes in as a bare number, 262144. The page side counts characters while request_from_message
    // counts bytes, so a long text outside ASCII can pass there and still be refused here.
    replace_placeholder(script, most_characters_placeholder, std::to_string(most_message_bytes));
    return script;
}

std::string leave_watch_script() {
    std::string script(scripts::leave_watch);
    replace_placeholder(script, leave_event_placeholder, quoted(leave_event));
    return script;
}

std::string leave_relay_script() {
    std::string script(scripts::leave_relay);
    replace_placeholder(script, leave_handler_placeholder, quoted(leave_question_handler_name));
    replace_placeholder(script, leave_event_placeholder, quoted(leave_event));
    return script;
}

std::string link_click_script(const links::Places& places) {
    json protocols = json::array();
    // The colon gives the form that a link's protocol property has in the DOM, such as "https:".
    for (const std::string_view scheme : links::outside_schemes) protocols.push_back(std::string(scheme) + ":");
    // Two plain texts in braces make a JSON array; the library builds an object only when each
    // element is itself a pair starting with a text.
    const json origins = {links::serialized_origin(places.mail), links::serialized_origin(places.auth)};
    std::string text(scripts::link_click);
    replace_placeholder(text, protocols_placeholder, json_text(protocols));
    replace_placeholder(text, origins_placeholder, json_text(origins));
    return text;
}

Result<PermissionTable> PermissionTable::parse(std::string_view json_text) {
    // With exceptions turned off, a syntax error yields a discarded value, which is tested next.
    const json parsed = json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("the permission table is not a JSON object");
    for (const auto& [key, value] : parsed.items()) {
        if (key != "grants") return fail("unknown key \"" + key + "\"");
    }
    const auto grants = parsed.find("grants");
    if (grants == parsed.end() || !grants->is_array()) return fail("grants must be a list");
    PermissionTable table;
    for (std::size_t i = 0; i < grants->size(); ++i) {
        // Grants are numbered from 1 in error texts. The first bad grant fails the whole table, so
        // a partly read table is never returned.
        auto grant = read_grant((*grants)[i], i + 1);
        if (!grant) return std::move(grant).take_error();
        table.grants.push_back(std::move(*grant));
    }
    return table;
}

const PermissionTable& embedded_permission_table() {
    // Parsed once, on the first call; C++ makes this initialisation safe between threads. An
    // invalid table therefore ends the process at that first call.
    static const PermissionTable table = [] {
        auto parsed = PermissionTable::parse(app_config::permission_table_json());
        if (!parsed) {
            // A build-time constant: a fault here is the program's own.
            diagnostics::write_line("quarnel-mail", "the embedded permission table is invalid: " + parsed.error());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return table;
}

CommandLayer::CommandLayer(std::string key, links::Places places, Effects effects)
    : CommandLayer(std::move(key), std::move(places), std::move(effects), embedded_permission_table()) {}

CommandLayer::CommandLayer(std::string key, links::Places places, Effects effects, PermissionTable table)
    : key_(std::move(key)), places_(std::move(places)), effects_(std::move(effects)), table_(std::move(table)) {}

Result<json> CommandLayer::handle(const CommandRequest& request) const {
    // A wrong key, a sub-frame, an unreadable origin and a missing grant all give the same text,
    // so the page can't tell which check failed.
    if (!same_key(request.key, key_) || !request.main_frame) return not_allowed(request.command);
    const Result<links::Url> origin = links::parse(request.origin);
    if (!origin) return not_allowed(request.command);  // opaque origins ("null") among others
    bool granted = false;
    UrlPermissions permissions;
    // The loop doesn't stop at the first match: entries of all applying grants are pooled, so a
    // deny in one grant also limits what another allows.
    for (const Grant& grant : table_.grants) {
        if (!grant_applies(grant, request, *origin, places_)) continue;
        granted = true;
        permissions.allow.insert(permissions.allow.end(), grant.allow.begin(), grant.allow.end());
        permissions.deny.insert(permissions.deny.end(), grant.deny.begin(), grant.deny.end());
    }
    if (!granted) return not_allowed(request.command);
    // Looked up only after the grant check, so "not found" is told only to a caller who holds a
    // grant for that name; others get "not allowed" whether or not the command exists.
    const CommandHandler run = registered(request.command);
    if (run == nullptr) return not_found(request.command);
    return run(request.args, permissions, effects_);
}

Result<CommandRequest> request_from_message(std::string_view message) {
    // The cheap checks come first: size, then depth by a flat scan, and only then the parser,
    // which so never sees an oversized or too deeply nested text.
    if (message.size() > most_message_bytes) return fail("Command request too large");
    if (nesting_depth(message) > most_message_depth) return fail("Malformed command request");
    const json parsed = json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("Malformed command request");
    const auto key = parsed.find("key");
    const auto command = parsed.find("cmd");
    if (key == parsed.end() || !key->is_string() || command == parsed.end() || !command->is_string())
        return fail("Malformed command request");
    const auto args = parsed.find("args");
    // origin stays empty and main_frame keeps its default of true, so the caller must set both
    // from the real sender before calling handle.
    CommandRequest request;
    request.key = key->get<std::string>();
    request.command = command->get<std::string>();
    // Missing args become an empty object, but a value of another type is passed on unchanged,
    // which is why open_url tests for an object itself.
    request.args = args == parsed.end() ? json::object() : *args;
    return request;
}

std::string reply_text(const json& answer) { return json_text(answer); }

std::string make_run_key() {
    std::array<unsigned char, 32> bytes{};
    // The device file is tried only if getrandom fails.
    if (!fill_from_getrandom(bytes) && !fill_from_urandom(bytes)) {
        // Without a secret key pages could forge commands; don't run like that.
        diagnostics::write_line("quarnel-mail", "no source of random numbers for the command key");
        std::abort();
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        // High half first, two digits for each byte: 0xA7 gives "a7", so 32 bytes make the 64
        // digits.
        key += digits[byte >> 4];
        key += digits[byte & 0xF];
    }
    return key;
}

}  // namespace quarnel::page_integration
