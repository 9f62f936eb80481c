// Bounds on everything the update path reads from the network or unpacks.
// One home for them: requests, the manifest reader and the installer take
// their defaults from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#ifndef QUARNEL_MAX_PACKAGE_MIB
#define QUARNEL_MAX_PACKAGE_MIB 512
#endif

namespace quarnel::installer::limits {

inline constexpr std::uint64_t mebibyte = 1024 * 1024;

// A manifest is a few hundred bytes; a few MiB leave room for long notes.
inline constexpr std::uint64_t manifest_bytes = 4 * mebibyte;
// Nesting of arrays and objects in a manifest; a real one has three levels.
inline constexpr std::size_t json_depth = 128;
// A package as downloaded, and the AppImage unpacked from a tar.gz package
// (build setting QUARNEL_MAX_PACKAGE_MIB).
inline constexpr std::uint64_t package_bytes = std::uint64_t{QUARNEL_MAX_PACKAGE_MIB} * mebibyte;
inline constexpr std::uint64_t unpacked_bytes = package_bytes;
// A transfer that stays below this rate for the whole window ends.
inline constexpr std::uint32_t floor_bytes_per_second = 1024;
inline constexpr std::chrono::seconds floor_window{60};
// A manifest request ends after this long, however steadily bytes arrive.
inline constexpr std::chrono::seconds manifest_time{120};
// A package may take package_time_base plus its announced length at
// package_time_rate, and never more than package_time_max (also the limit
// when no length is announced).
inline constexpr std::chrono::seconds package_time_base{120};
inline constexpr std::uint32_t package_time_rate = 32 * 1024;
inline constexpr std::chrono::seconds package_time_max{1800};
// A connection (TCP and TLS) that doesn't come up in this time ends.
inline constexpr std::chrono::seconds connect_time{30};

// "4 MiB", or the number of bytes when it isn't a whole number of MiB.
inline std::string size_text(std::uint64_t bytes) {
    if (bytes >= mebibyte && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace quarnel::installer::limits
