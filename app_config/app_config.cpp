/*
 * Hands out the build-time configuration. The text getters return views of generated constants,
 * while the permission table and the icon come from embedded byte arrays. Nothing is read or
 * parsed at run time, so no getter can fail or needs a set-up call.
 */
#include "app_config/app_config.hpp"

#include <algorithm>
#include <array>

#include "app_config_embedded.hpp"
#include "app_config_values.hpp"

namespace quarnel::app_config {

namespace {

constexpr std::string_view version_marker_prefix = "QUARNEL-MAIL-VERSION:";

constexpr auto make_version_marker() {
    // One element more than the two texts, left zero by the initialisation, ends the version for
    // whoever scans the bytes: 21 prefix characters and "0.1.0-build.9" (13) make 35.
    std::array<char, version_marker_prefix.size() + values::version_text.size() + 1> marker{};
    auto end = std::copy(version_marker_prefix.begin(), version_marker_prefix.end(), marker.begin());
    std::copy(values::version_text.begin(), values::version_text.end(), end);
    return marker;
}

// The version, findable in the executable's bytes: scripts/release reads it
// from each package to refuse publishing a package under another version.
[[gnu::used]] constexpr auto version_marker = make_version_marker();

}  // namespace

std::string_view product_name() { return values::product_name; }
std::string_view version_text() { return values::version_text; }
std::string_view identifier() { return values::identifier; }
std::string_view package_name() { return values::package_name; }
std::string_view description() { return values::description; }
std::string_view build_number() { return values::build_number; }

std::string_view content_security_policy() { return values::content_security_policy; }

std::string_view updater_public_key() { return values::updater_public_key; }
bool require_signed_version() { return values::require_signed_version; }
std::string_view default_update_base() { return values::default_update_base; }

// The length comes from the array, since the embedded bytes carry no terminating zero; don't pass
// data() on as a C string.
std::string_view permission_table_json() {
    const auto& bytes = embedded::permission_table_json;
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> default_icon_png() { return embedded::default_icon_png; }

}  // namespace quarnel::app_config
