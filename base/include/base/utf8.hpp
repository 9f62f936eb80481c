// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// read the way the WHATWG Encoding Standard's decoder reads it. The one
// place that decodes UTF-8 and cuts it on a character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

struct Sequence {
    std::size_t length;  // bytes taken, at least 1
    bool well_formed;    // false: a maximal ill-formed subpart
    // The decoded code point; U+FFFD for an ill-formed subpart.
    char32_t code_point = replacement_character;
};

// The sequence starting at bytes[at] (at < bytes.size()).
inline Sequence next(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return {1, true, lead};
    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    char32_t code_point = lead & (0x3F >> needed);
    std::size_t length = 1;
    while (length <= needed && at + length < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at + length]);
        if (byte < low || byte > high) break;
        low = 0x80;
        high = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        ++length;
    }
    if (length != needed + 1) return {length, false};
    return {length, true, code_point};
}

inline bool is_valid(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = next(bytes, at);
        if (!sequence.well_formed) return false;
        at += sequence.length;
    }
    return true;
}

// The first max_bytes of text, not ending inside a UTF-8 sequence: where
// outside text is cut to a bound, and names to the room they have.
inline std::string_view cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The code points of bytes; every maximal ill-formed subpart becomes one
// U+FFFD (the Encoding Standard's UTF-8 decode).
inline std::u32string decode_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = next(bytes, at);
        out.push_back(sequence.code_point);
        at += sequence.length;
    }
    return out;
}

// Every maximal ill-formed subpart becomes one U+FFFD.
inline std::string to_valid_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = next(bytes, at);
        if (sequence.well_formed)
            text.append(bytes.substr(at, sequence.length));
        else
            text += "\xEF\xBF\xBD";
        at += sequence.length;
    }
    return text;
}

}  // namespace quarnel::utf8
