// Installation of verified update packages: Debian and RPM packages through
// the system's package tool with escalated privileges, handed over in a
// sealed memory file so that the tool reads exactly the verified bytes;
// anything else by replacing the AppImage file. Runs on the caller's thread
// and waits for the child processes it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "installer/limits.hpp"
#include "installer/package.hpp"

namespace quarnel::installer {

// Decides whether a fresh temporary directory lies on the same device as the
// executable (an AppImage is swapped in by rename, which can't cross devices).
using SameDeviceCheck =
    std::function<bool(const std::filesystem::path& temp_dir, const std::filesystem::path& executable)>;

// Where temporary directories may be made; defaults follow the system
// (temporary directory, user cache directory, the executable's directory).
struct InstallPlaces {
    std::vector<std::filesystem::path> candidates;
    // Empty: compare the devices the file system reports. Tests act out a
    // second file system with it.
    SameDeviceCheck same_device;
    // The most an AppImage unpacked from a tar.gz package may hold.
    std::uint64_t max_unpacked_bytes = limits::unpacked_bytes;
    static InstallPlaces for_executable(const std::filesystem::path& executable);
};

[[nodiscard]] Status install_package(PackageKind kind,
                                     const std::filesystem::path& executable,
                                     std::span<const std::uint8_t> bytes,
                                     const InstallPlaces& places);

// Passes the contents of the first regular file in a gzip-compressed tar
// archive whose name has the extension "AppImage" to sink, piece by piece.
// Unreadable entries, links, devices and directories are passed over; an
// entry longer than max_bytes ends with the limit's error.
using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;
[[nodiscard]] Status unpack_appimage_entry(std::span<const std::uint8_t> archive, std::uint64_t max_bytes,
                                           const ByteSink& sink);
// The same, collected in memory.
[[nodiscard]] Result<Bytes> find_appimage_entry(std::span<const std::uint8_t> archive,
                                                std::uint64_t max_bytes = limits::unpacked_bytes);

}  // namespace quarnel::installer
