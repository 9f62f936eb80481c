// What the application is built from: the embedded configuration, the start
// page's policy with its script hash, the updater settings and the default
// window icon. Toolkit-free; made on the context-building thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "semver/semver.hpp"

namespace quarnel::rules {

struct AppContext {
    std::string product_name;
    std::string version_text;
    semver::Version version;
    std::string identifier;
    std::string content_security_policy;  // with the start script's hash
    std::string updater_public_key;
    bool require_signed_version = true;
    std::span<const std::uint8_t> icon_png;
};

Result<AppContext> build_app_context();
// The same from a version text other than the embedded one (for tests).
Result<AppContext> build_app_context_with_version(std::string version_text);

}  // namespace quarnel::rules
