// Code points, UTF-8 and percent-encoding as the URL parser and the host
// parser read and write them. Internal to the URL layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace quarnel::url::detail {

inline constexpr char32_t end_of_input = 0xFFFFFFFF;
inline constexpr char32_t replacement_character = 0xFFFD;

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c) { return text::hex_digit_value(c) >= 0; }
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
inline bool is_ascii_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// The Encoding Standard's UTF-8 decoder: every maximal invalid subpart
// becomes one U+FFFD.
inline std::u32string utf8_decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (bytes_needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x07;
            } else {
                out.push_back(replacement_character);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The byte is not consumed: it starts the next sequence.
            code_point = 0;
            bytes_needed = bytes_seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(replacement_character);
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            out.push_back(code_point);
            code_point = 0;
            bytes_needed = bytes_seen = 0;
        }
    }
    if (bytes_needed != 0) out.push_back(replacement_character);
    return out;
}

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

inline bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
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
            return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::query: return in_query_set(b);
        case EncodeSet::special_query: return in_query_set(b) || b == '\'';
        case EncodeSet::path: return in_path_set(b);
        case EncodeSet::userinfo: return in_userinfo_set(b);
    }
    return true;
}

// UTF-8 percent-encode a code point.
inline void utf8_percent_encode(std::string& out, char32_t c, EncodeSet set) {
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

}  // namespace quarnel::url::detail
