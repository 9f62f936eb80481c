// Choosing the installation procedure and the places where an installation
// may make its folder.
#include "update_client/install.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "update_client/install_parts.hpp"

namespace quarnel::update_client {
namespace {

namespace fs = std::filesystem;

// Turns the environment, the password database and the executable's path into an ordered list of
// candidate folders, and hands package bytes to one of two installers by kind. A variable read
// through this helper counts only if it starts with "/"; unset, empty or relative values make the
// caller try its next source. Folders are only named here, not created or tested.
std::optional<fs::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_directory() {
    if (auto home = absolute_variable("HOME")) return home;
    // Backs the strings that entry points to, pw_dir included, so the path is copied out before
    // returning.
    std::array<char, 4096> buffer;
    passwd entry;
    passwd* found = nullptr;
    // A user without an entry gives return value 0 with found null, hence both tests.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

fs::path system_temp_directory() {
    const char* value = std::getenv("TMPDIR");
    return (value != nullptr && value[0] != '\0') ? fs::path(value) : fs::path("/tmp");
}

std::optional<fs::path> user_cache_directory() {
    // XDG_CACHE_HOME=/data/c yields /data/c itself; without it, HOME=/home/u yields
    // /home/u/.cache.
    if (auto cache = absolute_variable("XDG_CACHE_HOME")) return cache;
    if (auto home = home_directory()) return *home / ".cache";
    return std::nullopt;
}

}  // namespace

InstallPlaces InstallPlaces::for_executable(const fs::path& executable) {
    InstallPlaces places;
    places.candidates.push_back(system_temp_directory());
    if (auto cache = user_cache_directory()) places.candidates.push_back(*cache);
    // A bare file name has no parent and adds no candidate.
    if (executable.has_parent_path()) places.candidates.push_back(executable.parent_path());
    return places;
}

Status install_package(PackageKind kind, const fs::path& executable, std::span<const std::uint8_t> bytes,
                       const InstallPlaces& places) {
    // System packages ignore executable and places; the remaining kinds leave the switch for the
    // AppImage route.
    switch (kind) {
        case PackageKind::deb:
        case PackageKind::rpm:
            return install_parts::install_system_package(kind, bytes);
        case PackageKind::appimage:
        case PackageKind::msi:
        case PackageKind::nsis:
        case PackageKind::unknown:
            break;
    }
    return install_parts::install_appimage(executable, bytes, places);
}

}  // namespace quarnel::update_client
