// The URL Standard's host parser: domains (through UTS #46 ToASCII on the
// system's ICU, links/icu.hpp), IPv4 and IPv6 addresses, and opaque hosts.
#include "links/host.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "code_points.hpp"
#include "icu.hpp"

namespace quarnel::links {

namespace {

using namespace detail;

// '%' isn't listed, so opaque hosts may keep their percent-escapes; the domain check below adds
// it.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// host_parse applies this after percent-decoding, so a '%' found here was itself escaped: "%2541"
// decodes to "%41" and is refused.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Values above 2^32 are all alike to the IPv4 parser: they fail.
constexpr std::uint64_t ipv4_number_cap = 0x1'0000'0000ULL;

// The IPv4 number parser; nullopt is failure.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The prefix picks the radix: "0x1F" is 31, "017" is 15, and "08" fails because 8 is no octal
    // digit. A lone "0" is too short for either prefix and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" or "0X" gets here empty, and it counts as zero, unlike the empty input
    // refused above.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char32_t c : input) {
        const bool digit_ok = radix == 16 ? is_ascii_hex_digit(c)
                              : radix == 10 ? is_ascii_digit(c)
                                            : (c >= '0' && c <= '7');
        if (!digit_ok) return std::nullopt;
        // Clamping at each step keeps the product within 64 bits however long the input is. The
        // cap of 2^32 is itself out of range for an address, so ipv4_parse still refuses a clamped
        // value.
        value = std::min(value * radix + static_cast<unsigned>(text::hex_digit_value(c)), ipv4_number_cap);
    }
    return value;
}

// Returns at least one part, so callers may use back() freely: "" gives one empty part and "a..b"
// gives "a", "" and "b". The parts are views into input and must not outlive it.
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

// Decides whether host_parse must treat the host as IPv4, looking only at the last label and
// ignoring one trailing dot. A yes is binding: "example.1" then fails in ipv4_parse and doesn't
// fall back to a domain.
bool ends_in_a_number(std::u32string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Catches labels such as "09", which the number parser rejects as octal; without this test
    // they would pass as domain names.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers and one trailing dot. An empty part elsewhere, as in "1..2", fails
// in the number parser.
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
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    // The last number fills all the bytes that the others leave. With two parts the shift is 8 *
    // (5 - 2) = 24, so it must be below 2^24; with four it must be below 256. One to four parts
    // are certain here, so the shift stays between 8 and 32.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return fail("invalid IPv4 address");
    }
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
        // The earlier numbers take the bytes from the top down: "127.1" is 127 << 24 plus 1, that
        // is 127.0.0.1.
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

// Reads the pieces from left to right into address and notes in compress the index just after the
// "::". The pieces behind it are first stored directly after that index and moved to the end in
// step 3. The input comes without its brackets.
Result<Ipv6Address> ipv6_parse(std::u32string_view input) {
    const Error invalid = fail("invalid IPv6 address");
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end yields end_of_input instead of touching memory outside the view, so the
    // loops need no bounds checks of their own.
    auto c = [&] { return pointer < input.size() ? input[pointer] : end_of_input; };
    // 1. A leading "::".
    if (c() == ':') {
        if (input.size() < 2 || input[1] != ':') return invalid;
        pointer += 2;
        // The "::" uses up one piece, which stays zero, so it stands for at least one zero piece.
        compress = ++piece_index;
    }
    // 2. The pieces.
    while (c() != end_of_input) {
        if (piece_index == 8) return invalid;
        if (c() == ':') {
            // The colon that ends a piece is consumed below, so a colon seen here is the second of
            // a "::". Only one is allowed, as two would leave the split of the zeros open.
            if (compress) return invalid;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth is then neither '.', ':' nor the end, and is refused
        // below.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + static_cast<unsigned>(text::hex_digit_value(c()));
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return invalid;
            // The digits just read as hexadecimal belong to the first decimal number, so go back
            // and read them again.
            pointer -= length;
            // Two free pieces are needed, so the last possible start is piece 6.
            if (piece_index > 6) return invalid;
            int numbers_seen = 0;
            while (c() != end_of_input) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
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
                        // A further digit after a leading zero is refused, so "0" is valid but
                        // "01" isn't.
                        return invalid;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    // Tested after each digit, so a long run of digits can't overflow the number.
                    if (*ipv4_piece > 255) return invalid;
                    ++pointer;
                }
                // Two numbers share one piece, the first in the high byte: 192 and 168 give
                // 0xC0A8. That is why piece_index moves on only after the second and fourth.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return invalid;
            break;
        }
        if (c() == ':') {
            ++pointer;
            // A single colon at the end is an error; in "1::" another colon follows, and the next
            // round handles it.
            if (c() == end_of_input) return invalid;
        } else if (c() != end_of_input) {
            return invalid;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 3. Move the pieces after "::" to the end.
    if (compress) {
        // swaps is the number of pieces after the "::". For "1::2", compress is 2 and piece_index
        // 3, so one swap exchanges piece 7 with piece 2. Working from the last piece back keeps
        // their order, and the zeros move into the gap.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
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
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the first of two equally long runs.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > best_length) {
            best_length = run;
            compress = i;
        }
        i += run == 0 ? 1 : run;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        if (ignore0 && address[piece_index] == 0) continue;
        ignore0 = false;
        if (compress == piece_index) {
            // Inside the address the previous piece has already written one colon, so one more
            // completes the "::"; at the start both are needed.
            out += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        // The test for an empty string makes a zero piece come out as "0"; otherwise digits are
        // added from the lowest up, without leading zeros.
        for (unsigned v = address[piece_index]; hex.empty() || v != 0; v >>= 4) {
            hex.insert(hex.begin(), digits[v & 0x0F]);
        }
        out += hex;
        if (piece_index != 7) out.push_back(':');
    }
    return out;
}

// Neither decodes escapes nor changes case, and an empty input is valid and gives an empty host.
Result<std::string> opaque_host_parse(std::u32string_view input) {
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c)) return fail("invalid host character");
    }
    return utf8_percent_encode(input, EncodeSet::c0_control);
}

// UTS #46 with the URL Standard's settings: non-transitional, CheckBidi and
// CheckJoiners on, UseSTD3ASCIIRules off. CheckHyphens and VerifyDnsLength
// are off too; the library always checks both and reports them as the
// errors below, which are therefore not faults here.
constexpr std::uint32_t unchecked_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                           UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                           UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Shared by every thread: the library's IDNA instances are immutable.
const UIDNA* uts46() {
    // Initialised once, even when threads race for it. A failure is kept as well: if ICU can't be
    // loaded or opened, this stays null for the life of the process.
    static const UIDNA* const instance = []() -> const UIDNA* {
        const auto& icu = icu_idna();
        if (!icu) return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = icu->open_uts46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                        &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return instance;
}

// Without non-ASCII code points and "xn--" labels, ToASCII only lowers
// ASCII letters.
bool needs_uts46_processing(std::u32string_view domain) {
    for (char32_t c : domain) {
        if (c > 0x7F) return true;
    }
    for (const auto label : split_on_dots(domain)) {
        // The prefix is matched in either case, so "XN--" labels go to ICU too.
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
    }
    return false;
}

Result<std::string> uts46_to_ascii(std::u32string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail("international domain names are not available");
    const std::string input = utf8_encode(domain);
    // ICU takes lengths as 32-bit signed integers. A quarter of their maximum leaves room for the
    // doubled buffer plus 64 below.
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
        return fail("invalid international domain name");
    }
    std::string output(input.size() * 2 + 64, '\0');
    // On overflow ICU reports the length it needs, so the second attempt has a buffer of that
    // size. Status and info start afresh each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            icu_idna()->name_to_ascii_utf8(idna, input.data(), static_cast<std::int32_t>(input.size()), output.data(),
                                   static_cast<std::int32_t>(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return fail(status == U_MEMORY_ALLOCATION_ERROR ? "out of memory"
                                                                                  : "invalid international domain name");
        // Faults in the name itself are reported in info.errors while status still says success,
        // so both have to be checked.
        if ((info.errors & ~unchecked_errors) != 0) return fail("invalid international domain name");
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return fail("invalid international domain name");
}

}  // namespace

// ---------------------------------------------------------------------------
// domain to ASCII, with beStrict false

Result<std::string> domain_to_ascii(std::u32string_view domain) {
    std::string result;
    if (!needs_uts46_processing(domain)) {
        // The cast loses nothing, as needs_uts46_processing has ruled out code points above 0x7F.
        for (char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
    } else {
        auto processed = uts46_to_ascii(domain);
        if (!processed) return processed;
        result = std::move(*processed);
    }
    // Tested after the mapping, because a non-empty input can vanish in it: a host made only of
    // soft hyphens maps to nothing.
    if (result.empty()) return fail("empty host");
    return result;
}

// The host parser; the result is the serialised host.
Result<std::string> host_parse(std::u32string_view input, HostKind kind) {
    // 1. An IPv6 address in brackets.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
        auto address = ipv6_parse(input.substr(1, input.size() - 2));
        if (!address) return std::move(address).take_error();
        return "[" + ipv6_serialize(*address) + "]";
    }
    // 2. Hosts of non-special schemes are opaque.
    if (kind == HostKind::opaque) return opaque_host_parse(input);
    // 3.-4. Percent-decode, then read the bytes as UTF-8.
    const std::u32string domain = utf8_decode(text::percent_decode(utf8_encode(input)));
    // 5.-7. To ASCII.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return ascii_domain;
    for (char c : *ascii_domain) {
        // Checked on the decoded and mapped name, so an escape can't bring in a delimiter: "a%2Fb"
        // becomes "a/b" and is refused.
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("invalid domain character");
    }
    // 8. An IPv4 address.
    const std::u32string ascii32(ascii_domain->begin(), ascii_domain->end());
    // Comes after ToASCII so that digits in other forms count: full-width digits have become ASCII
    // ones by now.
    if (ends_in_a_number(ascii32)) {
        auto ipv4 = ipv4_parse(ascii32);
        if (!ipv4) return std::move(ipv4).take_error();
        return ipv4_serialize(*ipv4);
    }
    // 9. A domain.
    return ascii_domain;
}

}  // namespace quarnel::links
