// Feeds arbitrary key, signature, version and package bytes to the signature
// check. Input layout: one flags byte, then key, signature, announced version
// and package separated by NUL bytes (missing parts are empty).
// Flags: bit 0 set: key and signature are passed as they stand (Base64 text);
// clear: they are minisign file texts that are Base64-encoded first, so that
// mutations reach the file parsers. Bit 1: the signed version is required.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "minisign/minisign.hpp"

namespace {

std::string to_base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= count ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

std::vector<std::string_view> split_parts(std::string_view input, std::size_t count) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        const std::size_t end = input.find('\0');
        if (end == std::string_view::npos) break;
        parts.push_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    parts.push_back(input);
    parts.resize(count);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const auto parts = split_parts({reinterpret_cast<const char*>(data) + 1, size - 1}, 4);
    const bool as_base64 = flags & 1;
    const std::string key = as_base64 ? std::string(parts[0]) : to_base64(parts[0]);
    const std::string signature = as_base64 ? std::string(parts[1]) : to_base64(parts[1]);
    const std::span<const std::uint8_t> package(
        reinterpret_cast<const std::uint8_t*>(parts[3].data()), parts[3].size());
    (void)quarnel::minisign::verify_package_signature(package, signature, key, parts[2],
                                                           (flags & 2) != 0);
    (void)quarnel::minisign::check_signed_version(parts[1], parts[2], false);
    return 0;
}
