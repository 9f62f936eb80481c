// The basic URL parser of the WHATWG URL Standard, without state overrides
// (this program never edits a parsed URL), and the URL serializer.
#include "links/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <memory>

namespace quarnel::url {

namespace {

// Lies above U+10FFFF, so decoded input can't hold it. Reading past the last code point yields
// this value, and the state that receives it closes the part that is still open.
constexpr char32_t end_of_input = 0xFFFFFFFF;
constexpr char32_t replacement_character = 0xFFFD;

// ---------------------------------------------------------------------------
// Code points and UTF-8

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// The caller must have checked the digit first; other code points give a meaningless number. "F"
// is lowered to "f" and gives 15.
unsigned hex_value(char32_t c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}
bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_ascii_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// The Encoding Standard's UTF-8 decoder: every maximal invalid subpart
// becomes one U+FFFD.
std::u32string utf8_decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    // The range the next continuation byte must lie in. It is narrowed only right after the leads
    // E0, ED, F0 and F4, which keeps out overlong forms, surrogates and values above U+10FFFF
    // without a check at the end.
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
                // E0 followed by 80 to 9F would be an overlong form, and ED followed by A0 to BF a
                // surrogate.
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 followed by 80 to 8F would be overlong, and F4 followed by 90 or more would
                // exceed U+10FFFF.
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x07;
            } else {
                // Stray continuation bytes, C0, C1 and F5 to FF can't start a sequence; each is
                // replaced on its own.
                out.push_back(replacement_character);
            }
            continue;
        }
        // E2 82 41 gives U+FFFD and then "A": 41 is out of range, the unfinished sequence is
        // replaced, and the next round reads 41 as a lead byte.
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
        // The narrowed range holds for one byte only; later continuation bytes may again be 80 to
        // BF.
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            out.push_back(code_point);
            code_point = 0;
            bytes_needed = bytes_seen = 0;
        }
    }
    // Input that stops inside a sequence, such as a final E2 82, gets one replacement for the
    // whole unfinished part.
    if (bytes_needed != 0) out.push_back(replacement_character);
    return out;
}

// Does not look for surrogates or values above U+10FFFF; utf8_decode, where the input comes from,
// yields neither. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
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

std::string utf8_encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// ---------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Part of all the other sets, so non-ASCII bytes are encoded whichever set is chosen. "%" is in
// none of them, which leaves escapes already present in the input as they are.
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool in_query_set(unsigned char b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_path_set(unsigned char b) {
    return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
bool in_userinfo_set(unsigned char b) {
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
           (b >= '[' && b <= '^') || b == '|';
}

bool in_encode_set(unsigned char b, EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control: return in_c0_control_set(b);
        case EncodeSet::fragment:
            return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::query: return in_query_set(b);
        case EncodeSet::special_query: return in_query_set(b) || b == '\'';
        case EncodeSet::path: return in_path_set(b);
        case EncodeSet::userinfo: return in_userinfo_set(b);
    }
    // Reached only by a value that is none of the listed sets; every byte is then encoded.
    return true;
}

void percent_encode_byte(std::string& out, unsigned char b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
}

// UTF-8 percent-encode a code point.
void utf8_percent_encode(std::string& out, char32_t c, EncodeSet set) {
    // The sets are defined on bytes, so the code point is turned into UTF-8 first: U+00E9 is C3 A9
    // and comes out as %C3%A9.
    std::string bytes;
    append_utf8(bytes, c);
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (in_encode_set(b, set)) {
            percent_encode_byte(out, b);
        } else {
            out.push_back(byte);
        }
    }
}

std::string utf8_percent_encode(std::u32string_view text, EncodeSet set) {
    std::string out;
    for (char32_t c : text) utf8_percent_encode(out, c, set);
    return out;
}

// Makes a single pass, so "%2541" gives "%41" and not "A". A "%" without two hex digits behind it
// is copied. The result may be invalid UTF-8, which host_parse deals with by decoding it
// afterwards.
std::string percent_decode(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // i + 2 must still be an index into the text: "%4" at the end is too short and stays as
        // written.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Schemes, segments, drive letters

bool is_special_scheme(std::string_view scheme) {
    // The scheme must already be in lower case, as the scheme state leaves it. Special schemes
    // change how "\" is read, which host parser runs and whether the path may be empty.
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Only text is folded, so lower_case must not contain capitals.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_case) {
    if (text.size() != lower_case.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(text[i])) !=
            static_cast<unsigned char>(lower_case[i])) {
            return false;
        }
    }
    return true;
}

// Segments arrive with their escapes intact, so "%2e" and "%2E" have to be recognised as dots
// here.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// Accepts "C|" as well as "C:". The path state rewrites the bar to a colon when it stores the
// segment, so stored segments need only the stricter test below.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The drive letter must fill its whole segment: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// ---------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_code_point(char32_t c) {
    // A host that held one of these, such as "/" or "@", would be split differently when the
    // serialized URL is parsed again.
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    // Domains are tested after percent-decoding, so a "%" still present here comes from a broken
    // or doubled escape: "a%2541" decodes to "a%41" and is refused.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// libidn2 allocates the strings it returns, so they must go back through its own free function.
struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

// Labels starting with "xn--" must hold valid Punycode that decodes to a
// valid label.
bool punycode_labels_valid(std::string_view ascii_domain) {
    std::size_t start = 0;
    // The "<=" also visits the empty label after a closing dot. The loop still ends, because start
    // then becomes size + 1.
    while (start <= ascii_domain.size()) {
        std::size_t end = ascii_domain.find('.', start);
        if (end == std::string_view::npos) end = ascii_domain.size();
        const std::string label(ascii_domain.substr(start, end - start));
        if (label.size() >= 4 && equals_ignoring_ascii_case(label.substr(0, 4), "xn--")) {
            char* decoded = nullptr;
            const int rc = idn2_to_unicode_8z8z(label.c_str(), &decoded, 0);
            // Takes ownership before the return code is tested, so the string is freed on the
            // early return too.
            Idn2String owner(decoded);
            if (rc != IDN2_OK) return false;
        }
        start = end + 1;
    }
    return true;
}

// ASCII domains without an "xn--" label need only lower-casing. For them libidn2 is not called at
// all, and its hyphen checks do not apply.
bool needs_uts46_processing(std::u32string_view domain) {
    for (char32_t c : domain) {
        if (c > 0x7F) return true;
    }
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.find(U'.', start);
        if (end == std::u32string_view::npos) end = domain.size();
        const auto label = domain.substr(start, end - start);
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// libidn2's UTS #46 lookup: its return code and, on success, the result.
int idn2_lookup(const std::string& input, int flags, std::string& result) {
    // input must not contain a NUL, since c_str() would make libidn2 stop there; domain_to_ascii
    // refuses such domains beforehand. result is written only on success.
    char* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                                  reinterpret_cast<uint8_t**>(&output),
                                  IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | flags);
    Idn2String owner(output);
    // Without this, a success that came with no string would assign a null pointer to result.
    if (rc == IDN2_OK && output == nullptr) return IDN2_MALLOC;
    if (rc == IDN2_OK) result = output;
    return rc;
}

// libidn2 always checks hyphens (no "-" at either end of a label or in its
// third and fourth place), which UTS #46 leaves off here. Hyphens are
// therefore swapped for "+", which has the same bidirectional class, joining
// type and combining class and maps to itself, and swapped back afterwards;
// Punycode copies both alike. Domains that hold a "+" of their own, or a
// code point that maps to one, can't be told apart and keep libidn2's answer.
std::optional<std::string> uts46_to_ascii(std::u32string_view domain) {
    const std::string input = utf8_encode(domain);
    std::string result;
    // The real text is tried first. Only a complaint about hyphens leads to a second try; any
    // other code means that the domain is invalid.
    const int rc = idn2_lookup(input, 0, result);
    if (rc == IDN2_OK) return result;
    const bool hyphen_error = rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND;
    if (!hyphen_error || input.find('+') != std::string::npos) return std::nullopt;

    std::string masked = input;
    std::replace(masked.begin(), masked.end(), '-', '+');
    if (idn2_lookup(masked, IDN2_NO_ALABEL_ROUNDTRIP, result) != IDN2_OK) return std::nullopt;
    const auto hyphens = std::count(input.begin(), input.end(), '-');
    // The hyphens libidn2 adds itself, in the "xn--" prefix and before the Punycode digits, are
    // not "+" and stay out of this count. A different number means that mapping created or lost a
    // "+", so swapping back would change the name.
    if (std::count(result.begin(), result.end(), '+') != hyphens) return std::nullopt;
    std::replace(result.begin(), result.end(), '+', '-');
    return result;
}

// UTS #46 ToASCII with CheckHyphens off, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules off, non-transitional, VerifyDnsLength off.
Result<std::string> domain_to_ascii(std::u32string_view domain) {
    std::string result;
    if (!needs_uts46_processing(domain)) {
        // All code points are at most 7F in this branch, so the narrowing cast loses nothing.
        for (char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
    } else {
        if (std::find(domain.begin(), domain.end(), U'\0') != domain.end()) {
            return fail("invalid domain character");
        }
        auto processed = uts46_to_ascii(domain);
        // A label that libidn2 saw masked as "xn++" is "xn--" again after the swap, so the
        // Punycode has to be checked on the final text.
        if (!processed || !punycode_labels_valid(*processed)) {
            return fail("invalid international domain name");
        }
        result = std::move(*processed);
    }
    // Refuses an empty domain in both branches. A file URL without a host does not get this far,
    // because the file host state handles an empty buffer itself.
    if (result.empty()) return fail("empty host");
    // The result is tested and not the input, because mapping can produce a forbidden character:
    // the fullwidth slash U+FF0F maps to "/".
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return fail("invalid domain character");
        }
    }
    return result;
}

// Values above 2^32 are all alike to the IPv4 parser: they fail.
constexpr std::uint64_t ipv4_number_cap = 0x1'0000'0000ULL;

// The IPv4 number parser; nullopt is failure.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
    if (input.empty()) return std::nullopt;
    // The prefix picks the base: "0x1F" is 31, "017" is 15 and "17" is 17. A lone "0" is too short
    // for the octal branch and stays decimal.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only "0x" was there, which counts as zero.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char32_t c : input) {
        const bool digit_ok = radix == 16 ? is_ascii_hex_digit(c)
                              : radix == 10 ? is_ascii_digit(c)
                                            : (c >= '0' && c <= '7');
        if (!digit_ok) return std::nullopt;
        // Capping in each round keeps long digit strings from wrapping around to a small number.
        // The cap times 16 still fits in 64 bits, so the multiplication can't overflow either.
        value = std::min(value * radix + hex_value(c), ipv4_number_cap);
    }
    return value;
}

// Gives at least one part even for empty input, so callers may use back() without a test. Empty
// parts are kept.
std::vector<std::u32string_view> split_on_dots(std::u32string_view input) {
    std::vector<std::u32string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = input.find(U'.', start);
        if (end == std::u32string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
}

bool ends_in_a_number(std::u32string_view input) {
    auto parts = split_on_dots(input);
    // One closing dot is ignored, so "1.2.3.4." still ends in a number, while empty input does
    // not.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    // Finds hexadecimal endings such as "0x7f", which the digit test above misses.
    return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> ipv4_parse(std::u32string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return fail("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        // Each part before the last stands for exactly one byte.
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    // The last part fills all the bytes that the earlier ones leave free. With two parts, as in
    // "127.1", it must be below 2^24; with a single part it must be below 2^32, where the capped
    // value fails as well.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return fail("invalid IPv4 address");
    }
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
        // Part 0 goes into the top byte, part 1 into the next one. "127.1" gives (127 << 24) + 1,
        // which is 127.0.0.1.
        ipv4 += numbers[counter] << (8 * (3 - counter));
    }
    return static_cast<std::uint32_t>(ipv4);
}

std::string ipv4_serialize(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Expects the text without its brackets. piece_index is the next piece to fill, and compress
// remembers the position after "::". Pieces are filled from the left, and those behind "::" move
// to the right end once their number is known.
Result<Ipv6Address> ipv6_parse(std::u32string_view input) {
    const Error invalid = fail("invalid IPv6 address");
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto c = [&] { return pointer < input.size() ? input[pointer] : end_of_input; };
    // 1. A leading "::".
    if (c() == ':') {
        // An address may begin with two colons but not with one.
        if (input.size() < 2 || input[1] != ':') return invalid;
        pointer += 2;
        compress = ++piece_index;
    }
    // 2. The pieces.
    while (c() != end_of_input) {
        // Text is left although all eight pieces are full. This also keeps the writes further down
        // inside the array.
        if (piece_index == 8) return invalid;
        if (c() == ':') {
            // A second "::" would leave open how many zeros each one stands for.
            if (compress) return invalid;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth is then neither ":" nor the end and is refused below.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + hex_value(c());
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return invalid;
            pointer -= length;
            // The four decimal numbers need two free pieces, so piece 6 is the last place where
            // they may start.
            if (piece_index > 6) return invalid;
            int numbers_seen = 0;
            while (c() != end_of_input) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    // Every number after the first needs a dot before it, and a dot after the
                    // fourth number is refused.
                    if (c() == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return invalid;
                    }
                }
                if (!is_ascii_digit(c())) return invalid;
                while (is_ascii_digit(c())) {
                    const unsigned number = c() - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // A further digit after zero means a leading zero, as in "01". It is an
                        // error here, whereas parse_ipv4_number reads it as octal.
                        return invalid;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    // Tested after each digit, so a long number fails before it can overflow.
                    if (*ipv4_piece > 255) return invalid;
                    ++pointer;
                }
                // Two numbers share a piece: 192 and then 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return invalid;
            break;
        }
        if (c() == ':') {
            ++pointer;
            // A single colon needs a piece behind it, so "1:" fails. In "1::" the second colon is
            // seen here instead and handled at the top of the loop.
            if (c() == end_of_input) return invalid;
        } else if (c() != end_of_input) {
            return invalid;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 3. Move the pieces after "::" to the end.
    if (compress) {
        // For "1::2" the pieces are 1, 0, 2 with compress at 2 and piece_index at 3, so one piece
        // has to move. Swapping address[2] with address[7] leaves 1, six zeros and 2.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        // Works from the last piece downwards, which keeps the moved pieces in order; the zeros
        // swapped out fill the gap.
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid;
    }
    return address;
}

std::string ipv6_serialize(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a single zero piece written as "0". The strict comparison below keeps
    // the first of two runs of equal length.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > best_length) {
            best_length = run;
            compress = i;
        }
        // Jumps over the whole run, so its tail is not counted as a run of its own.
        i += run == 0 ? 1 : run;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        if (ignore0 && address[piece_index] == 0) continue;
        ignore0 = false;
        if (compress == piece_index) {
            // Except at the start, the piece before has already written one colon, so one more
            // completes the "::".
            out += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        // The test for an empty text lets a zero piece print one "0"; other pieces get no leading
        // zeros.
        for (unsigned v = address[piece_index]; hex.empty() || v != 0; v >>= 4) {
            hex.insert(hex.begin(), digits[v & 0x0F]);
        }
        out += hex;
        if (piece_index != 7) out.push_back(':');
    }
    return out;
}

// Hosts of other schemes are neither lower-cased nor decoded nor read as IPv4, so "A" and "%41"
// stay different. Empty input gives an empty host, which the host state allows for these schemes.
Result<std::string> opaque_host_parse(std::u32string_view input) {
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c)) return fail("invalid host character");
    }
    return utf8_percent_encode(input, EncodeSet::c0_control);
}

enum class HostKind { special, opaque };

// The host parser; the result is the serialised host.
Result<std::string> host_parse(std::u32string_view input, HostKind kind) {
    // 1. An IPv6 address in brackets.
    if (!input.empty() && input.front() == '[') {
        // Tests back() as well as the size, so a lone "[" is refused before the brackets are cut
        // off.
        if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
        auto address = ipv6_parse(input.substr(1, input.size() - 2));
        if (!address) return std::move(address).take_error();
        return "[" + ipv6_serialize(*address) + "]";
    }
    // 2. Hosts of non-special schemes are opaque.
    if (kind == HostKind::opaque) return opaque_host_parse(input);
    // 3.-4. Percent-decode, then read the bytes as UTF-8.
    const std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
    // 5.-7. To ASCII.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return ascii_domain;
    // 8. An IPv4 address.
    const std::u32string ascii32(ascii_domain->begin(), ascii_domain->end());
    if (ends_in_a_number(ascii32)) {
        auto ipv4 = ipv4_parse(ascii32);
        if (!ipv4) return std::move(ipv4).take_error();
        return ipv4_serialize(*ipv4);
    }
    // 9. A domain.
    return ascii_domain;
}

}  // namespace

// ---------------------------------------------------------------------------
// The basic URL parser

enum class Credentials { include, exclude };

// Serves one parse, since run uses up the input and moves the result out. step looks at one code
// point, gathers unfinished parts in buffer_ and writes finished ones into url_. To hand the same
// code point to another state it moves pointer_ back by one, which cancels the increment in run.
// The serializer lives here too, as static functions that need no parse.
class Parser {
public:
    // base may be null. It is kept as a pointer, so it must stay valid until run returns.
    Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    Result<Url> run();
    static std::string serialize(const Url& url, Credentials credentials);
    static std::string serialize_path(const Url& url);

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    char32_t c() const {
        return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size() ? input_[pointer_]
                                                                                  : end_of_input;
    }
    // The code points after the pointer.
    std::u32string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
    }
    bool remaining_starts_with(char32_t c) const {
        const auto rest = remaining();
        return !rest.empty() && rest.front() == c;
    }
    // The code points from the pointer on.
    std::u32string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(pointer_);
        return here < input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
    }
    // Depends on url_.scheme_, so the answer is meaningful only after the scheme has been read or
    // copied from the base.
    bool is_special() const { return is_special_scheme(url_.scheme_); }
    // "/", and "\" in special URLs: the ends of a path segment.
    bool is_path_separator(char32_t c) const { return c == '/' || (is_special() && c == '\\'); }
    bool ends_authority(char32_t c) const {
        return c == end_of_input || c == '?' || c == '#' || is_path_separator(c);
    }
    void shorten_path();
    void copy_base_authority();
    std::optional<Error> step();

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Each state that finishes a part clears this for the next one. The exception is the file host
    // state, which leaves a drive letter in it for the path state.
    std::u32string buffer_;
    bool at_sign_seen_ = false;
    // While this is set, a ":" belongs to an IPv6 address and does not start the port.
    bool inside_brackets_ = false;
    // Set at the first ":" before an "@"; further colons then belong to the password.
    bool password_token_seen_ = false;
    // Signed, because stepping back from the first code point takes it to -1 until run adds one.
    std::ptrdiff_t pointer_ = 0;
};

// Serves ".." and the replacement of the base's last segment. In a file URL a lone drive letter
// stays, so going up from "C:" remains on "C:". An empty path stays empty, so surplus ".."
// segments have no effect.
void Parser::shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
    }
    if (!path.empty()) path.pop_back();
}

// Needs a base. The path is left out because the relative slash state keeps the base's host but
// not its path.
void Parser::copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
}

Result<Url> Parser::run() {
    // Leading and trailing C0 control or space go, and every tab or newline.
    const auto first = std::find_if_not(input_.begin(), input_.end(), is_c0_control_or_space);
    // base() turns the reverse position into the one just after the last kept code point. If the
    // input is all blanks, first is the end and last the beginning, so the comparison fails and
    // the input becomes empty.
    const auto last = std::find_if_not(input_.rbegin(), input_.rend(), is_c0_control_or_space).base();
    input_ = first < last ? std::u32string(first, last) : std::u32string();
    std::erase_if(input_, is_ascii_tab_or_newline);

    while (true) {
        if (auto error = step()) return std::move(*error);
        // Tested after the step, so end_of_input is processed as well. A state that steps back at
        // the end makes this test fail, and the next state then gets end_of_input too.
        if (static_cast<std::size_t>(pointer_) == input_.size()) break;
        ++pointer_;
    }
    // Written last, because it needs every part in its final form.
    url_.href_ = serialize(url_, Credentials::include);
    return std::move(url_);
}

// One run of the state machine for the code point at the pointer.
std::optional<Error> Parser::step() {
    const char32_t c = this->c();
    switch (state_) {
        case State::scheme_start:
            // scheme start state
            if (is_ascii_alpha(c)) {
                // The scheme is stored in lower case, which the later scheme comparisons rely on.
                buffer_.push_back(ascii_lower(c));
                state_ = State::scheme;
            } else {
                state_ = State::no_scheme;
                // Cancels the increment in run, so the next state sees this same code point. The
                // later states use the same step.
                --pointer_;
            }
            break;

        case State::scheme:
            // scheme state
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer_.push_back(ascii_lower(c));
            } else if (c == ':') {
                url_.scheme_ = utf8_encode(buffer_);
                buffer_.clear();
                // Tested before the special schemes, because "file" is one of them but has states
                // of its own.
                if (url_.scheme_ == "file") {
                    state_ = State::file;
                } else if (is_special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                    // With the base's own scheme, "https:x" is read as relative to the base.
                    // Without such a base the same text names the host "x".
                    state_ = State::special_relative_or_authority;
                } else if (is_special()) {
                    state_ = State::special_authority_slashes;
                } else if (remaining_starts_with('/')) {
                    state_ = State::path_or_authority;
                    ++pointer_;
                } else {
                    // No slash follows the colon, as in "tel:123". The rest is kept as one string
                    // without segments and can't serve as the base of a relative path.
                    url_.opaque_path_ = std::string();
                    state_ = State::opaque_path;
                }
            } else {
                // The text was not a scheme after all, as with "a/b", or it ended before a colon.
                buffer_.clear();
                state_ = State::no_scheme;
                pointer_ = -1;  // start over from the first code point
            }
            break;

        case State::no_scheme:
            // no scheme state
            if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
                return fail(base_ == nullptr ? "relative URL without a base"
                                             : "relative URL against a base that cannot have one");
            }
            // The fragment is the one part that can be changed on a base without segments, so
            // everything else is copied.
            if (base_->has_opaque_path() && c == '#') {
                url_.scheme_ = base_->scheme_;
                url_.opaque_path_ = base_->opaque_path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (base_->scheme_ != "file") {
                state_ = State::relative;
                --pointer_;
            } else {
                state_ = State::file;
                --pointer_;
            }
            break;

        case State::special_relative_or_authority:
            // special relative or authority state
            if (c == '/' && remaining_starts_with('/')) {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = State::relative;
                --pointer_;
            }
            break;

        case State::path_or_authority:
            // path or authority state
            if (c == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::relative:
            // relative state
            url_.scheme_ = base_->scheme_;
            if (c == '/' || (is_special() && c == '\\')) {
                state_ = State::relative_slash;
            } else {
                // Starts from the base and then drops what the input replaces. Empty input keeps
                // path and query, "?" replaces the query, and any other text also replaces the
                // last segment: "c" against the path /a/b gives /a/c. The base's fragment is not
                // copied.
                copy_base_authority();
                url_.path_segments_ = base_->path_segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != end_of_input) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = State::path;
                    --pointer_;
                }
            }
            break;

        case State::relative_slash:
            // relative slash state
            if (is_special() && (c == '/' || c == '\\')) {
                // Two slashes name a new host, so only the scheme is taken from the base.
                state_ = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state_ = State::authority;
            } else {
                copy_base_authority();
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::special_authority_slashes:
            // special authority slashes state
            if (c == '/' && remaining_starts_with('/')) {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                // Missing slashes are tolerated: special URLs with none, one or many slashes after
                // the scheme all go on to the same authority.
                state_ = State::special_authority_ignore_slashes;
                --pointer_;
            }
            break;

        case State::special_authority_ignore_slashes:
            // special authority ignore slashes state
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --pointer_;
            }
            break;

        case State::authority:
            // authority state
            if (c == '@') {
                // An earlier "@" turned out to be part of the user name or password, so it is put
                // back as an escape. "a@b@c" gives the user name "a%40b" and the host "c".
                if (at_sign_seen_) buffer_.insert(0, U"%40");
                at_sign_seen_ = true;
                for (char32_t code_point : buffer_) {
                    if (code_point == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    auto& target = password_token_seen_ ? url_.password_ : url_.username_;
                    utf8_percent_encode(target, code_point, EncodeSet::userinfo);
                }
                buffer_.clear();
            } else if (ends_authority(c)) {
                // Credentials without a host behind them, as in "user@/x", are an error for all
                // schemes.
                if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
                pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::host;
            } else {
                buffer_.push_back(c);
            }
            break;

        case State::host:
            // host state (also the hostname state)
            if (c == ':' && !inside_brackets_) {
                // A port without a host is refused, for special and other schemes alike.
                if (buffer_.empty()) return fail("empty host");
                auto host = host_parse(buffer_, is_special() ? HostKind::special : HostKind::opaque);
                if (!host) return std::move(host).take_error();
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::port;
            } else if (ends_authority(c)) {
                --pointer_;
                // Other schemes may go on with an empty host here. File URLs have their own host
                // state and do not come through this one.
                if (is_special() && buffer_.empty()) return fail("empty host");
                auto host = host_parse(buffer_, is_special() ? HostKind::special : HostKind::opaque);
                if (!host) return std::move(host).take_error();
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::path_start;
            } else {
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_.push_back(c);
            }
            break;

        case State::port:
            // port state
            if (is_ascii_digit(c)) {
                buffer_.push_back(c);
            } else if (ends_authority(c)) {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (char32_t digit : buffer_) {
                        port = port * 10 + (digit - '0');
                        // Tested after each digit, so long input can't overflow, while leading
                        // zeros are fine: "00080" is port 80.
                        if (port > 65535) return fail("port number out of range");
                    }
                    const auto default_for_scheme = default_port(url_.scheme_);
                    // Leaving the default port out makes both spellings equal when serialized;
                    // effective_port fills it in again. A colon with no digits behind it skips
                    // this block, so no port is set.
                    if (default_for_scheme == port) {
                        url_.port_.reset();
                    } else {
                        url_.port_ = static_cast<std::uint16_t>(port);
                    }
                    buffer_.clear();
                }
                state_ = State::path_start;
                --pointer_;
            } else {
                return fail("invalid port number");
            }
            break;

        case State::file:
            // file state
            url_.scheme_ = "file";
            // A file URL has a host even if the text names none; it is then empty, which still
            // makes the serializer write "//".
            url_.host_ = std::string();
            if (c == '/' || c == '\\') {
                state_ = State::file_slash;
            } else if (base_ != nullptr && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_segments_ = base_->path_segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != end_of_input) {
                    url_.query_.reset();
                    // A reference that begins with its own drive letter discards the base's path.
                    // Any other reference just replaces the base's last segment.
                    if (!starts_with_windows_drive_letter(from_pointer())) {
                        shorten_path();
                    } else {
                        url_.path_segments_.clear();
                    }
                    state_ = State::path;
                    --pointer_;
                }
            } else {
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::file_slash:
            // file slash state
            if (c == '/' || c == '\\') {
                state_ = State::file_host;
            } else {
                if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    // A path from the root stays on the base's drive: "/x" against /C:/a gives
                    // /C:/x, unless the input brings its own drive letter.
                    if (!starts_with_windows_drive_letter(from_pointer()) &&
                        !base_->path_segments_.empty() &&
                        is_normalized_windows_drive_letter(base_->path_segments_[0])) {
                        url_.path_segments_.push_back(base_->path_segments_[0]);
                    }
                }
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::file_host:
            // file host state
            if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer_;
                if (is_windows_drive_letter(buffer_)) {
                    // The buffer stays: it is the path's first segment.
                    state_ = State::path;
                } else if (buffer_.empty()) {
                    url_.host_ = std::string();
                    state_ = State::path_start;
                } else {
                    auto host = host_parse(buffer_, HostKind::special);
                    if (!host) return std::move(host).take_error();
                    // "localhost" is treated like no host at all, so both spellings give the same
                    // URL.
                    if (*host == "localhost") host->clear();
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::path_start;
                }
            } else {
                buffer_.push_back(c);
            }
            break;

        case State::path_start:
            // path start state
            if (is_special()) {
                // Special URLs enter the path state even at the end of the input, which adds an
                // empty segment. Their path is therefore at least "/".
                state_ = State::path;
                if (c != '/' && c != '\\') --pointer_;
            } else if (c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c != end_of_input) {
                // At the end of the input this is skipped, so URLs of other schemes may have an
                // empty path.
                state_ = State::path;
                if (c != '/') --pointer_;
            }
            break;

        case State::path:
            // path state
            if (c == end_of_input || is_path_separator(c) || c == '?' || c == '#') {
                const std::string segment = utf8_encode(buffer_);
                const bool slash_follows = is_path_separator(c);
                if (is_double_dot_segment(segment)) {
                    shorten_path();
                    // A closing ".." names a directory, so an empty segment is added to keep the
                    // final slash: "/a/b/.." gives "/a/". If a slash follows, the next segment
                    // takes that place.
                    if (!slash_follows) url_.path_segments_.emplace_back();
                } else if (is_single_dot_segment(segment) && !slash_follows) {
                    // A closing "." keeps its slash in the same way: "/a/." gives "/a/". Before a
                    // slash the dot segment just disappears.
                    url_.path_segments_.emplace_back();
                } else if (!is_single_dot_segment(segment)) {
                    // Only the first segment of a file path can be a drive letter; "C|" is stored
                    // as "C:", the form that shorten_path recognises.
                    if (url_.scheme_ == "file" && url_.path_segments_.empty() &&
                        is_windows_drive_letter(buffer_)) {
                        std::string drive = segment;
                        drive[1] = ':';
                        url_.path_segments_.push_back(std::move(drive));
                    } else {
                        url_.path_segments_.push_back(segment);
                    }
                }
                buffer_.clear();
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                }
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                }
            } else {
                std::string encoded;
                // Encoding each code point at once does not disturb the drive letter test, because
                // neither ":" nor "|" is in the path set.
                utf8_percent_encode(encoded, c, EncodeSet::path);
                buffer_.append(encoded.begin(), encoded.end());
            }
            break;

        case State::opaque_path:
            // opaque path state
            if (c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c == ' ') {
                // A space before "?" or "#" would be lost on a round trip.
                const auto rest = remaining();
                const bool before_query_or_fragment =
                    !rest.empty() && (rest.front() == '?' || rest.front() == '#');
                *url_.opaque_path_ += before_query_or_fragment ? "%20" : " ";
            } else if (c != end_of_input) {
                // Encodes only control characters and non-ASCII bytes, so quotes and angle
                // brackets stay as written.
                utf8_percent_encode(*url_.opaque_path_, c, EncodeSet::c0_control);
            }
            break;

        case State::query:
            // query state
            if (c == '#' || c == end_of_input) {
                // Special URLs also encode the single quote, as %27; in others it stays.
                const auto set = is_special() ? EncodeSet::special_query : EncodeSet::query;
                *url_.query_ += utf8_percent_encode(buffer_, set);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                }
            } else {
                buffer_.push_back(c);
            }
            break;

        case State::fragment:
            // fragment state
            if (c != end_of_input) utf8_percent_encode(*url_.fragment_, c, EncodeSet::fragment);
            break;
    }
    return std::nullopt;
}

std::string Parser::serialize_path(const Url& url) {
    // An opaque path is written as it is, without a slash in front.
    if (url.opaque_path_) return *url.opaque_path_;
    std::string out;
    for (const auto& segment : url.path_segments_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// The URL serializer.
std::string Parser::serialize(const Url& url, Credentials credentials) {
    std::string out = url.scheme_ + ":";
    // Tests whether a host is present, not whether it has text: an empty host still gets its "//".
    if (url.host_) {
        out += "//";
        if (credentials == Credentials::include &&
            (!url.username_.empty() || !url.password_.empty())) {
            out += url.username_;
            // A password without a user name is written as ":password@", so the colon depends on
            // the password alone.
            if (!url.password_.empty()) out += ":" + url.password_;
            out += "@";
        }
        out += *url.host_;
        if (url.port_) out += ":" + std::to_string(*url.port_);
    }
    if (!url.host_ && !url.opaque_path_ && url.path_segments_.size() > 1 &&
        url.path_segments_[0].empty()) {
        // Without a host, a path that starts with an empty segment would print as "//x", and "x"
        // would be read as a host next time. The "/." prevents this and vanishes again when the
        // text is parsed.
        out += "/.";
    }
    out += serialize_path(url);
    // A query that is present but empty keeps its "?", unlike one that is absent; the fragment
    // works the same way.
    if (url.query_) out += "?" + *url.query_;
    if (url.fragment_) out += "#" + *url.fragment_;
    return out;
}

// ---------------------------------------------------------------------------
// Url

std::string Url::href_without_credentials() const {
    // Serialized again on each call, since the stored text includes the credentials.
    return Parser::serialize(*this, Credentials::exclude);
}

std::optional<std::uint16_t> Url::effective_port() const {
    // port_ is empty both when no port was given and when the given one was the default, so the
    // scheme decides below.
    if (port_) return port_;
    return default_port(scheme_);
}

std::string Url::path() const { return Parser::serialize_path(*this); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

Result<Url> parse(std::string_view input, const Url* base) {
    try {
        // The input may hold any bytes; those that are not valid UTF-8 become U+FFFD before
        // parsing starts.
        return Parser(utf8_decode(input), base).run();
    } catch (const std::exception&) {
        // Only allocation can throw here.
        return fail("out of memory");
    }
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    // The port state uses this table to drop default ports and effective_port to restore them, so
    // both must see the same values. Schemes without an entry, "file" among them, have no default.
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace quarnel::url
