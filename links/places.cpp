/*
 * Turns two optional settings into the mail and account addresses, then answers where a parsed URL
 * may go. Places::parse checks, trims and parses a value and falls back on a built-in address, so
 * from_values gives two http(s) URLs. The questions afterwards compare scheme, host and effective
 * port, or the scheme alone; nothing here keeps state between calls.
 */
#include "links/places.hpp"

#include <cstdlib>
#include <string>

#include "base/diagnostics.hpp"
#include "base/environment.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quarnel::links {

namespace {

// There is no further fallback behind a built-in address, so a failure to parse it is logged and
// ends the process.
links::Url parse_default(std::string_view default_text) {
    auto parsed = links::parse(default_text);
    if (!parsed) {
        diagnostics::write_line("links", "built-in address " + std::string(default_text) +
                                             " does not parse: " + parsed.error());
        std::abort();
    }
    return std::move(parsed).value();
}

}  // namespace

bool may_leave_app(const links::Url& address) {
    for (const std::string_view scheme : outside_schemes) {
        if (address.scheme() == scheme) return true;
    }
    return false;
}

bool same_origin(const links::Url& a, const links::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.effective_port() == b.effective_port();
}

std::string serialized_origin(const links::Url& address) {
    if (!address.host() || address.host()->empty()) return "null";
    std::string origin = address.scheme() + "://" + *address.host();
    if (auto port = address.port()) origin += ":" + std::to_string(*port);
    return origin;
}

Places Places::from_environment() {
    // Read in this order: the mail address first, then the account service.
    const auto mail_value = environment::value("QUARNEL_MAIL_URL");
    const auto auth_value = environment::value("QUARNEL_AUTH_URL");
    return from_values(mail_value, auth_value);
}

Places Places::from_values(std::optional<std::string_view> mail_value,
                           std::optional<std::string_view> auth_value) {
    return Places{parse(mail_value, default_mail_address), parse(auth_value, default_auth_address)};
}

links::Url Places::parse(std::optional<std::string_view> value, std::string_view default_text) {
    if (!value || !utf8::is_valid(*value)) return parse_default(default_text);
    const std::string_view trimmed = text::trim_white_space(*value);
    if (trimmed.empty()) return parse_default(default_text);
    std::string text(trimmed.substr(0, trimmed.find_last_not_of('/') + 1));
    text.push_back('/');
    auto parsed = links::parse(text);
    if (!parsed || !links::is_http_or_https(*parsed)) return parse_default(default_text);
    return std::move(parsed).value();
}

bool Places::in_app(const links::Url& address) const {
    const std::string& scheme = address.scheme();
    if (scheme == "blob" || scheme == "data" || scheme == "about" || scheme == local_asset_scheme) {
        return true;
    }
    return is_app_page(address);
}

bool Places::is_app_page(const links::Url& address) const {
    return links::is_http_or_https(address) && (same_origin(address, mail) || same_origin(address, auth));
}

}  // namespace quarnel::links
