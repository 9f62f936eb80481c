// Installation of verified update packages: Debian and RPM packages through
// the system's package tool with escalated privileges, anything else by
// replacing the AppImage file. Runs on the caller's thread and waits for the
// child processes it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::update_client {

// Where temporary directories may be made; defaults follow the system
// (temporary directory, user cache directory, the executable's directory).
struct InstallPlaces {
    std::vector<std::filesystem::path> candidates;
    static InstallPlaces for_executable(const std::filesystem::path& executable);
};

[[nodiscard]] Status install_package(PackageKind kind,
                                     const std::filesystem::path& executable,
                                     std::span<const std::uint8_t> bytes,
                                     const InstallPlaces& places);

}  // namespace quarnel::update_client
