#include "page_integration/page_integration.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>

#include "page_integration/page_scripts.hpp"

namespace quarnel::page_integration {
namespace {

using nlohmann::json;

constexpr std::string_view key_placeholder = "__QUARNEL_RUN_KEY__";
constexpr std::string_view open_url_command = "plugin:opener|open_url";

Error not_allowed(std::string_view command) {
    return fail("Command " + std::string(command) + " not allowed by ACL");
}

Error not_found(std::string_view command) { return fail("Command " + std::string(command) + " not found"); }

Error url_refused(std::string_view url) { return fail("Not allowed to open url " + std::string(url)); }

std::string json_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Takes as long for a wrong key of the right length whatever its content.
bool same_key(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// --- the permission table -------------------------------------------------------
// One grant: "plugin:opener|open_url" for the main window's top-level
// documents from the local asset origin or from one of the two places,
// with URL entries for http, https, mailto and tel.

bool is_local_asset_origin(const url::Url& origin) {
    return origin.scheme() == links::local_asset_scheme && origin.host() == std::string("localhost") &&
           !origin.port();
}

bool trusted_origin(std::string_view origin_text, const links::Places& places) {
    const Result<url::Url> origin = url::parse(origin_text);
    if (!origin) return false;  // opaque origins ("null") among others
    return is_local_asset_origin(*origin) || links::same_origin(*origin, places.mail) ||
           links::same_origin(*origin, places.auth);
}

bool granted(const CommandRequest& request, const links::Places& places) {
    return request.command == open_url_command && request.main_frame &&
           trusted_origin(request.origin, places);
}

bool url_entry_matches(const url::Url& address) {
    const std::string& scheme = address.scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// --- the commands the facilities register ----------------------------------------

Result<json> open_url(const json& args, const Effects& effects) {
    if (!args.is_object()) return fail("Command plugin:opener|open_url needs an argument object");
    const auto given = args.find("url");
    if (given == args.end()) return fail("Command plugin:opener|open_url needs the argument url");
    const std::string text = given->is_string() ? given->get<std::string>() : json_text(*given);
    // No named programs may be started: only the desktop's own openers.
    const auto program = args.find("with");
    if (!given->is_string() || (program != args.end() && !program->is_null())) return url_refused(text);
    const Result<url::Url> address = url::parse(text);
    if (!address || !url_entry_matches(*address)) return url_refused(text);
    if (!effects.open_url) return fail("Opening addresses outside the app is not available");
    effects.open_url(*address);
    return json(nullptr);
}

using CommandHandler = Result<json> (*)(const json& args, const Effects& effects);

struct RegisteredCommand {
    std::string_view name;
    CommandHandler run;
};

constexpr std::array registered_commands = {RegisteredCommand{open_url_command, &open_url}};

CommandHandler registered(std::string_view command) {
    for (const RegisteredCommand& entry : registered_commands)
        if (entry.name == command) return entry.run;
    return nullptr;
}

// --- randomness ----------------------------------------------------------------------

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

bool fill_from_urandom(std::span<unsigned char> bytes) {
    std::ifstream device("/dev/urandom", std::ios::binary);
    device.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return device && static_cast<std::size_t>(device.gcount()) == bytes.size();
}

}  // namespace

std::string command_bridge_script(std::string_view key) {
    std::string script(scripts::command_bridge);
    const std::size_t at = script.find(key_placeholder);
    script.replace(at, key_placeholder.size(), json_text(json(std::string(key))));
    return script;
}

std::string_view link_click_script() { return scripts::link_click; }

CommandLayer::CommandLayer(std::string key, links::Places places, Effects effects)
    : key_(std::move(key)), places_(std::move(places)), effects_(std::move(effects)) {}

Result<json> CommandLayer::handle(const CommandRequest& request) const {
    if (!same_key(request.key, key_) || !granted(request, places_)) return not_allowed(request.command);
    const CommandHandler run = registered(request.command);
    if (run == nullptr) return not_found(request.command);
    return run(request.args, effects_);
}

Result<CommandRequest> request_from_message(std::string_view message) {
    const json parsed = json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("Malformed command request");
    const auto key = parsed.find("key");
    const auto command = parsed.find("cmd");
    if (key == parsed.end() || !key->is_string() || command == parsed.end() || !command->is_string())
        return fail("Malformed command request");
    const auto args = parsed.find("args");
    CommandRequest request;
    request.key = key->get<std::string>();
    request.command = command->get<std::string>();
    request.args = args == parsed.end() ? json::object() : *args;
    return request;
}

std::string reply_text(const json& answer) { return json_text(answer); }

std::string make_run_key() {
    std::array<unsigned char, 32> bytes{};
    if (!fill_from_getrandom(bytes) && !fill_from_urandom(bytes)) {
        // Without a secret key pages could forge commands; don't run like that.
        std::fputs("[quarnel-mail] no source of random numbers for the command key\n", stderr);
        std::abort();
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        key += digits[byte >> 4];
        key += digits[byte & 0xF];
    }
    return key;
}

}  // namespace quarnel::page_integration
