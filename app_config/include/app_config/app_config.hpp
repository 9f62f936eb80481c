// The configuration built into the executable. Values come from
// app_config/app.json and CMake cache settings, generated at build time;
// what the program reads is offered here, the rest (the packaging inputs,
// the authors, the updater settings as a whole) stays in the generated
// values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarnel::app_config {

std::string_view product_name();    // "Quarnel Mail"
std::string_view version_text();    // "0.1.0-build.9"
std::string_view identifier();      // reverse-domain application identifier
std::string_view package_name();    // "quarnel-mail"
std::string_view description();
std::string_view build_number();    // "9"

// The configured Content-Security-Policy of local pages (without the start
// script's hash; the ui library adds it).
std::string_view content_security_policy();

// Updater settings.
std::string_view updater_public_key();  // Base64 of a minisign public-key file
bool require_signed_version();
// Default base address of the update service (no trailing slash).
std::string_view default_update_base();

// The permission table given to the page command layer, as JSON text.
std::string_view permission_table_json();

// The default window icon: a 32x32 PNG of the product mark.
std::span<const std::uint8_t> default_icon_png();

}  // namespace quarnel::app_config
