// Small text rules that several modules share: percent-encoding and
// -decoding, hex digits, trimming white space, invisible characters,
// cutting outside text for messages and log lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace quarnel::text {

// "%" and the byte's two hex digits, upper case, as URLs write it.
inline void percent_encode_byte(std::string& out, unsigned char b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
}

// Every byte but RFC 3986's unreserved characters (letters, digits and
// "-._~") percent-encoded: a value that may stand anywhere in a query.
inline std::string percent_encode_all_but_unreserved(std::string_view input) {
    std::string out;
    for (const char c : input) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            percent_encode_byte(out, b);
        }
    }
    return out;
}

// A to Z made lower case; every other code point stays.
inline constexpr char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Equal when ASCII letters are compared without their case (schemes, header
// names, percent-escapes); other bytes must match exactly.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
           });
}

// The value of a hex digit of either case; -1 for anything else.
inline int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Percent-decoding as URLs define it: each "%" followed by two hex digits
// (either case) becomes that byte; every other byte, including a "%" without
// two hex digits after it, stays as it is. The result may be any bytes.
inline std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int high = hex_digit_value(static_cast<unsigned char>(input[i + 1]));
            const int low = hex_digit_value(static_cast<unsigned char>(input[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(input[i]);
    }
    return out;
}

// The code points with Unicode's White_Space property: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, the line and
// paragraph separators, U+202F, U+205F and U+3000. Zero-width and other
// format characters (U+200B, U+FEFF, ...) are not white space.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// UTF-8 text without the White_Space code points at either end. Bytes that
// are not well-formed UTF-8 are never white space: they end the trimming.
inline std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Sequence sequence = utf8::next(text, at);
        const bool space = sequence.well_formed && is_white_space(sequence.code_point);
        if (!space) {
            begin = std::min(begin, at);
            end = at + sequence.length;
        }
        at += sequence.length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Text with the user information (user name and password, "user:pass@")
// of every address in it removed: whatever follows a "://" up to an "@"
// that comes before the address's host ends (at "/", "?", "#", a quote, an
// angle bracket or a line end). A password may hold blanks, so blanks don't
// end it. Outside texts (a library's error, a server's message) quote the
// addresses they were given, credentials and all.
inline std::string without_user_info(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t marker = text.find("://", at);
        if (marker == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        const std::size_t authority = marker + 3;
        out.append(text.substr(at, authority - at));
        // No host is longer than this; the search stays short in a long text.
        const std::string_view rest = text.substr(authority, 512);
        const std::string_view host_part = rest.substr(0, rest.find_first_of("/?#\"'<>\r\n"));
        const std::size_t last_at = host_part.rfind('@');
        at = authority + (last_at == std::string_view::npos ? 0 : last_at + 1);
    }
    return out;
}

// Code points that show nothing, or nothing of their own, and so let a text
// look like another or like nothing: Unicode's format characters (general
// category Cf, Unicode 15.1: the soft hyphen, zero-width space and joiners,
// bidi marks, word joiner, the byte order mark, tag characters, ...), the
// line and paragraph separators, and the fillers and invisible marks among
// the default-ignorable code points (U+034F, the Hangul fillers, U+17B4/5,
// variation selectors, U+180B-180F, U+FFF0-FFF8, U+E0000-E0FFF).
inline bool is_invisible(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range ranges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const Range& range : ranges)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

// C0 controls, DEL and C1 controls.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// How many characters of a text from outside (a server's, a page's, a
// file's) a message or log line quotes.
inline constexpr std::size_t quoted_characters = 200;

// Text from outside as a message may quote it: without the user
// information of any address in it (without_user_info), at most
// max_characters characters, cut on a character boundary and ended with "…"
// when cut; bytes that are not UTF-8 become U+FFFD. A dialog or a log line
// then stays small and tells no secret whatever a peer sent.
inline std::string bounded(std::string_view outside_text, std::size_t max_characters = quoted_characters) {
    const std::string cleaned = without_user_info(outside_text);
    const std::string_view outside = cleaned;
    std::string text;
    text.reserve(std::min(outside.size(), max_characters * 4) + 3);
    std::size_t at = 0;
    for (std::size_t count = 0; at < outside.size() && count < max_characters; ++count) {
        const utf8::Sequence sequence = utf8::next(outside, at);
        if (sequence.well_formed)
            text.append(outside.substr(at, sequence.length));
        else
            text += "\xEF\xBF\xBD";
        at += sequence.length;
    }
    if (at < outside.size()) text += "\xE2\x80\xA6";
    return text;
}

// How many characters of a text from outside a log line quotes: an address
// (a data: address can be megabytes), a path, an engine's message.
inline constexpr std::size_t logged_characters = 400;

// Text from outside as a log line quotes it: bounded() to logged_characters,
// and every control character (a line break among them) as U+FFFD, so the
// text stays on its line and can't pass for a line of its own.
inline std::string for_log(std::string_view outside_text) {
    const std::string cut = bounded(outside_text, logged_characters);
    std::string text;
    text.reserve(cut.size());
    for (std::size_t at = 0; at < cut.size();) {
        const utf8::Sequence sequence = utf8::next(cut, at);
        if (is_control(sequence.code_point))
            text += "\xEF\xBF\xBD";
        else
            text.append(cut, at, sequence.length);
        at += sequence.length;
    }
    return text;
}

}  // namespace quarnel::text
