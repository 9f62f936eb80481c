// Feeds arbitrary bytes through the depth-limited JSON reader to the
// manifest reader: each must return a value or an error, never crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update_client/update_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    auto document = quarnel::update_client::read_json_document(text, "the update manifest");
    if (!document) {
        if (document.error().empty()) __builtin_trap();
        return 0;
    }
    const auto manifest = quarnel::update_client::parse_manifest(*std::move(document));
    if (manifest.ok()) {
        quarnel::update_client::Settings settings;
        settings.package_kind = quarnel::installer::PackageKind::deb;
        (void)quarnel::update_client::choose_platform(*manifest, settings);
    } else if (manifest.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
