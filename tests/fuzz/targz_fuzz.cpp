// Arbitrary bytes through the tar.gz entry selection that picks the new
// AppImage out of an update archive: it must never crash, hang or read out
// of bounds, whatever the archive claims about its entries.
#include <cstddef>
#include <cstdint>
#include <span>

#include "installer/install.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small limit keeps archives that unpack to a lot fast to run.
    const auto entry = quarnel::installer::find_appimage_entry(std::span<const std::uint8_t>(data, size),
                                                                   16 * quarnel::installer::limits::mebibyte);
    if (entry.ok() && !entry->empty()) {
        volatile std::uint8_t first = entry->front();
        (void)first;
    }
    return 0;
}
