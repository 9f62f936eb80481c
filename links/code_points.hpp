// Code points, UTF-8 and percent-encoding as the URL parser and the host
// parser read and write them. Internal to the URL layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quarnel::links::detail {

// Lies above U+10FFFF, the last code point, so no decoded character can equal it, and the ASCII
// tests below are false for it.
inline constexpr char32_t end_of_input = 0xFFFFFFFF;
inline constexpr char32_t replacement_character = utf8::replacement_character;

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c) { return text::hex_digit_value(c) >= 0; }
using text::ascii_lower;
inline bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
inline bool is_ascii_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// The Encoding Standard's UTF-8 decoder: every maximal invalid subpart
// becomes one U+FFFD.
inline std::u32string utf8_decode(std::string_view bytes) { return utf8::decode_lossy(bytes); }

// Picks the length by range and spreads the bits over the bytes, six in each continuation byte:
// U+20AC becomes E2 82 AC. Surrogates and values above U+10FFFF aren't checked, so callers must
// not pass them, nor end_of_input.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

inline std::string utf8_encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// ---------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The upper bound takes in DEL and each byte of a multi-byte UTF-8 sequence, so non-ASCII text is
// encoded under every set built on this one.
inline bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
// The query, path and userinfo sets are nested, each adding to the one before; a byte added here
// is encoded in paths and userinfo too.
inline bool in_query_set(unsigned char b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
inline bool in_path_set(unsigned char b) {
    return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
inline bool in_userinfo_set(unsigned char b) {
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
           (b >= '[' && b <= '^') || b == '|';
}

inline bool in_encode_set(unsigned char b, EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control: return in_c0_control_set(b);
        case EncodeSet::fragment:
            // Not part of that nesting: it has the backtick but leaves '#' alone.
            return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::query: return in_query_set(b);
        // The apostrophe is the only difference from the plain query set.
        case EncodeSet::special_query: return in_query_set(b) || b == '\'';
        case EncodeSet::path: return in_path_set(b);
        case EncodeSet::userinfo: return in_userinfo_set(b);
    }
    // Reached only by a value outside the enumeration, which then encodes everything.
    return true;
}

// UTF-8 percent-encode a code point.
inline void utf8_percent_encode(std::string& out, char32_t c, EncodeSet set) {
    // The sets are defined on bytes, so the code point is turned into UTF-8 first: U+00E9 gives C3
    // and A9, each encoded separately. No set contains '%', so an escape already in the text, such
    // as "%20", passes through unchanged instead of being encoded twice.
    std::string bytes;
    append_utf8(bytes, c);
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (in_encode_set(b, set)) {
            text::percent_encode_byte(out, b);
        } else {
            out.push_back(byte);
        }
    }
}

inline std::string utf8_percent_encode(std::u32string_view text, EncodeSet set) {
    std::string out;
    for (char32_t c : text) utf8_percent_encode(out, c, set);
    return out;
}

}  // namespace quarnel::links::detail
