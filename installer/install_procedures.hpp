// The two installation procedures behind install_package. Internal to the
// installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "installer/install.hpp"

namespace quarnel::installer::install_procedures {

inline constexpr const char* invalid_format_error = "invalid updater binary format";

// Debian (kind deb) or RPM (kind rpm) package through the system's tool.
Status install_system_package(PackageKind kind, std::span<const std::uint8_t> bytes);

// Replaces the AppImage file that executable names.
Status install_appimage(const std::filesystem::path& executable, std::span<const std::uint8_t> bytes,
                        const InstallPlaces& places);

}  // namespace quarnel::installer::install_procedures
