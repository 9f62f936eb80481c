/*
 * Settles which addresses belong to the app, using one mail and one account address. The values
 * come from the environment or from the caller, and each is cleaned and parsed once into a URL. A
 * value that is missing, blank, not valid UTF-8 or not http or https is replaced by its built-in
 * default without a message. in_app then compares origins with the two results.
 */
#include "links/places.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/utf8.hpp"

namespace quarnel::links {

namespace {

// One code point decoded from valid UTF-8; nullopt on any invalid sequence
// (overlong forms, surrogates, values above U+10FFFF, truncation).
std::optional<char32_t> decode_one(std::string_view text, std::size_t& i) {
    // The caller must keep i below text.size(). i moves on only after success, so a failed call
    // leaves it at the bad sequence.
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - i < static_cast<std::size_t>(length)) return std::nullopt;
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return code_point;
}

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Trims white space at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool content_seen = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const auto c = decode_one(text, i);
        if (!c) return {};
        if (!is_unicode_white_space(*c)) {
            // begin is fixed at the first visible code point, while end moves past each later one,
            // so blanks in the middle stay.
            if (!content_seen) begin = start;
            content_seen = true;
            end = i;
        }
    }
    return content_seen ? text.substr(begin, end - begin) : std::string_view();
}

url::Url parse_default(std::string_view default_text) {
    auto parsed = url::parse(default_text);
    if (!parsed) {
        std::fprintf(stderr, "[links] built-in address %.*s does not parse: %s\n",
                     static_cast<int>(default_text.size()), default_text.data(),
                     parsed.error().c_str());
        // The default is the last resort, so there is no URL left to return.
        std::abort();
    }
    return std::move(parsed).value();
}

std::optional<std::string_view> read_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
    // The view points into the environment's own storage, so it must be used before that variable
    // is changed.
    return std::string_view(value);
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

// Path, query and credentials play no part, and a port left out equals the scheme's default.
bool same_origin(const url::Url& a, const url::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.effective_port() == b.effective_port();
}

Places Places::from_environment() {
    // Read in this order: the mail address first, then the account service.
    const auto mail_value = read_variable("QUARNEL_MAIL_URL");
    const auto auth_value = read_variable("QUARNEL_AUTH_URL");
    return from_values(mail_value, auth_value);
}

Places Places::from_values(std::optional<std::string_view> mail_value,
                           std::optional<std::string_view> auth_value) {
    return Places{parse(mail_value, default_mail_address), parse(auth_value, default_auth_address)};
}

url::Url Places::parse(std::optional<std::string_view> value, std::string_view default_text) {
    // Checked here too, since from_values takes text that has not passed through read_variable.
    if (!value || !utf8::is_valid(*value)) return parse_default(default_text);
    const std::string_view trimmed = trim_white_space(*value);
    if (trimmed.empty()) return parse_default(default_text);
    // Replaces any number of closing slashes by one: "host/x//" becomes "host/x/". For a value of
    // slashes alone, npos + 1 is 0, the text becomes "/", and that does not parse without a base,
    // so the default is used.
    std::string text(trimmed.substr(0, trimmed.find_last_not_of('/') + 1));
    text.push_back('/');
    auto parsed = url::parse(text);
    if (!parsed || !is_web_scheme(parsed->scheme())) return parse_default(default_text);
    return std::move(parsed).value();
}

bool Places::in_app(const url::Url& address) const {
    const std::string& scheme = address.scheme();
    // Decided by the scheme alone, before any host is looked at.
    if (scheme == "blob" || scheme == "data" || scheme == "about" || scheme == local_asset_scheme) {
        return true;
    }
    if (!is_web_scheme(scheme)) return false;
    // This host counts with http and https alike and on any port.
    if (address.host() == local_asset_host) return true;
    return same_origin(address, mail) || same_origin(address, auth);
}

}  // namespace quarnel::links
