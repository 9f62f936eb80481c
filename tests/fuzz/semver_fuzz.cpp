// Parses arbitrary text as a version. What parses must write back to the very
// same text and compare equal to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "semver/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarnel::semver;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto version = parse(text);
    if (!version.ok()) return 0;
    const std::string written = version->to_string();
    if (written != text) __builtin_trap();
    const auto again = parse(written);
    if (!again.ok() || !identical(*again, *version)) __builtin_trap();
    if (compare_precedence(*again, *version) != 0) __builtin_trap();
    return 0;
}
