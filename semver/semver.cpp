/*
 * Turns strict version text into numbers and identifier lists, writes them back as text, and
 * orders two versions. Parsing takes the text apart from its end: what follows the first "+" is
 * read first, then what follows the first "-", and the rest must be three numbers. The helpers
 * report trouble as an optional reason, which parse joins with the quoted input into one error, so
 * a half-filled Version does not reach the caller. Ordering stops at the first difference, from
 * major down to the pre-release identifiers.
 */
#include "semver/semver.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/text.hpp"

namespace quarnel::semver {
namespace {

// A reason why a text is not a version; empty when the part is fine.
using Fault = std::optional<std::string>;

Error invalid(std::string_view text, const std::string& reason) {
    return fail("Invalid version \"" + text::bounded(text) + "\": " + reason);
}

std::string quoted(std::string_view text) { return "\"" + text::bounded(text) + "\""; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Empty text does not count as digits, so the gap in "1..2" is refused instead of being read as
// zero.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Keeps empty parts, so "1." gives "1" and "" and the callers can refuse the gap. The parts are
// views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

Fault parse_number(std::string_view field, std::uint64_t& out) {
    if (!all_digits(field)) return "expected MAJOR.MINOR.PATCH with decimal numbers";
    if (field.size() > 1 && field.front() == '0') return "leading zero in " + quoted(field);
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : field) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently.
        // 18446744073709551615 just passes: before its last digit, value is 1844674407370955161,
        // equal to (max - 5) / 10. With a last digit of 6 that bound drops by one and the number
        // is refused.
        if (value > (max - digit) / 10) return "number " + quoted(field) + " is too large";
        value = value * 10 + digit;
    }
    out = value;
    return std::nullopt;
}

Fault parse_core(std::string_view core, Version& version) {
    const auto fields = split(core, '.');
    if (fields.size() != 3) return "expected MAJOR.MINOR.PATCH";
    if (auto fault = parse_number(fields[0], version.major)) return fault;
    if (auto fault = parse_number(fields[1], version.minor)) return fault;
    return parse_number(fields[2], version.patch);
}

// Numeric pre-release identifiers must not have leading zeros; build
// metadata identifiers may.
enum class LeadingZeros { forbidden, allowed };

// Identifiers read before a faulty one stay in out; parse drops the whole Version in that case.
Fault parse_identifiers(std::string_view text, std::string_view what, LeadingZeros zeros,
                        std::vector<std::string>& out) {
    for (const std::string_view identifier : split(text, '.')) {
        if (identifier.empty()) return "empty " + std::string(what) + " identifier";
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
            return std::string(what) + " identifier " + quoted(identifier) +
                   " may only hold [0-9A-Za-z-]";
        }
        // Only identifiers made of digits alone are numeric: "01" is refused here, while "0" and
        // "0a1" pass.
        if (zeros == LeadingZeros::forbidden && all_digits(identifier) && identifier.size() > 1 &&
            identifier.front() == '0') {
            return "leading zero in " + std::string(what) + " identifier " + quoted(identifier);
        }
        out.emplace_back(identifier);
    }
    return std::nullopt;
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += '.';
        text += part;
    }
    return text;
}

// Compares digit strings without converting them, since parse sets no size limit on numeric
// identifiers. Without leading zeros the longer string is the larger number, so "9" is below "10"
// by length and "12" below "19" as text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // For "0" the search finds nothing and returns npos; min turns that into the full length, so
    // zero becomes empty text and ranks lowest.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) return compare_numeric(a, b);
    // A numeric identifier ranks below one with letters or hyphens: "1.0.0-1" comes before
    // "1.0.0-alpha".
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a <=> b;
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // A version without pre-release ranks above any with one.
    if (a.empty() || b.empty()) return b.size() <=> a.size();
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const auto order = compare_identifier(a[i], b[i]); order != 0) return order;
    }
    // All shared identifiers are equal, so the longer list wins: "1.0.0-alpha" is below
    // "1.0.0-alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

std::string Version::to_string() const {
    std::string text =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty()) text += '-' + join(pre_release);
    if (!build.empty()) text += '+' + join(build);
    return text;
}

Result<Version> parse(std::string_view text) {
    Version version;
    std::string_view rest = text;
    // Build metadata must be cut off first, because it may hold "-": in "1.0.0+a-b" a search for
    // the dash would otherwise find a pre-release that is not there.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        if (auto fault = parse_identifiers(rest.substr(plus + 1), "build metadata",
                                           LeadingZeros::allowed, version.build)) {
            return invalid(text, *fault);
        }
        rest = rest.substr(0, plus);
    }
    // Just the first dash separates; "1.0.0-a-b" has the single identifier "a-b".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        if (auto fault = parse_identifiers(rest.substr(dash + 1), "pre-release",
                                           LeadingZeros::forbidden, version.pre_release)) {
            return invalid(text, *fault);
        }
        rest = rest.substr(0, dash);
    }
    if (auto fault = parse_core(rest, version)) return invalid(text, *fault);
    return version;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major <=> b.major;
    if (a.minor != b.minor) return a.minor <=> b.minor;
    if (a.patch != b.patch) return a.patch <=> b.patch;
    return compare_pre_release(a.pre_release, b.pre_release);
}

bool identical(const Version& a, const Version& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
           a.pre_release == b.pre_release && a.build == b.build;
}

}  // namespace quarnel::semver
