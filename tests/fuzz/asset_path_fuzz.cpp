// Arbitrary bytes as a request URL of the local asset scheme: the answer is
// always one of the four start page files, and the decoded path is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/assets.hpp"

namespace {

bool is_one_of_the_files(const quarnel::ui::Asset& asset) {
    for (const auto& entry : quarnel::ui::assets()) {
        // Compares addresses, not contents: resolve must hand back an element of assets() itself,
        // and an equal copy would fail.
        if (&entry == &asset) return true;
    }
    return false;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // 0xE2 gives 3; a stray continuation byte such as 0x80, or 0xC0, 0xC1 and all above 0xF4,
        // give 0.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                           : lead >= 0xE0 && lead <= 0xEF                 ? 3
                           : lead >= 0xF0 && lead <= 0xF4                 ? 4
                                                                          : 0;
        // Keeps the loop below inside the text: E2 82 at the end needs 3 bytes but has 2, so it is
        // refused unread.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The raw bytes rarely form a URL of this scheme, so they are also tried behind its prefix.
    for (const std::string& url : {std::string(input), "quarnel-asset://localhost/" + std::string(input)}) {
        const auto& asset = quarnel::ui::resolve(url);
        // Aborting is what makes the fuzzer report and keep the input.
        if (!is_one_of_the_files(asset) || asset.bytes.empty()) std::abort();
        if (!valid_utf8(quarnel::ui::requested_path(url))) std::abort();
    }
    return 0;
}
