// Semantic Versioning 2.0.0: parsing, precedence and exact equality.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarnel::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers, in order
    std::vector<std::string> build;        // build metadata identifiers

    std::string to_string() const;  // canonical text, e.g. "0.1.0-build.9"
};

// Strict SemVer text (no leading "v", no blanks).
Result<Version> parse(std::string_view text);

// Precedence order (build metadata ignored), as the standard defines it.
std::strong_ordering compare_precedence(const Version& a, const Version& b);
// Equal in every part, build metadata included.
bool identical(const Version& a, const Version& b);

}  // namespace quarnel::semver
