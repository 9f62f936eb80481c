// The two trusted places of the main window and the rules that decide which
// addresses may be shown inside it. Plain values; no toolkit involved.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "links/url.hpp"

namespace quarnel::links {

// Built-in defaults (https, root path).
inline constexpr std::string_view default_mail_address = "https://mail.quarnel.com/";
inline constexpr std::string_view default_auth_address = "https://account.quarnel.com/";

// The scheme and host under which the shell serves its local files. The
// shell serves them under this scheme only: an http(s) address of some
// "localhost" name is any local server's, not ours.
inline constexpr std::string_view local_asset_scheme = "quarnel-asset";
inline constexpr std::string_view local_asset_origin = "quarnel-asset://localhost";

// The schemes of addresses that may leave the app for the desktop's own
// programs: web pages for the browser, mailto and tel for the mail and
// telephony programs. Parsed (lower-case) schemes, without ":".
inline constexpr std::array<std::string_view, 4> outside_schemes = {"http", "https", "mailto", "tel"};
// Is the address's scheme one of outside_schemes?
bool may_leave_app(const links::Url& address);

// Do a and b share scheme, host and effective port?
bool same_origin(const links::Url& a, const links::Url& b);

// The origin as pages and policies write it: "scheme://host", with ":port"
// only when it is not the scheme's default; "null" for a URL without a host.
std::string serialized_origin(const links::Url& address);

struct Places {
    links::Url mail;
    links::Url auth;

    // Reads QUARNEL_MAIL_URL, then QUARNEL_AUTH_URL; unset or non-UTF-8
    // values count as absent (parse() says which). Never fails.
    static Places from_environment();
    // The same from values already read (nullopt = absent).
    static Places from_values(std::optional<std::string_view> mail_value,
                              std::optional<std::string_view> auth_value);
    // One field: the value trimmed, trailing "/" made exactly one, parsed;
    // anything unusable (not UTF-8, not http(s)) silently gives the default.
    static links::Url parse(std::optional<std::string_view> value, std::string_view default_text);

    // Is this a web page of the app: an http(s) address of the mail web
    // app's origin or the account service's?
    bool is_app_page(const links::Url& address) const;
    // May this address be shown inside the main window? The app's pages,
    // and what they make themselves (blob, data, about) or the shell serves.
    bool in_app(const links::Url& address) const;
};

}  // namespace quarnel::links
