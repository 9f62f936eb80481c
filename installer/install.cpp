// Choosing the installation procedure and the places where an installation
// may make its folder.
#include "installer/install.hpp"

#include <cstdlib>

#include "base/folders.hpp"
#include "base/temp_folder.h"
#include "install_procedures.hpp"

namespace quarnel::installer {
namespace {

namespace fs = std::filesystem;

fs::path system_temp_directory() { return fs::path(quarnel_temp_folder()); }

}  // namespace

// The order matters: temp_dir_beside takes the first candidate on the executable's mount. The
// executable's own folder comes last, as the place most likely to share it. A bare file name such
// as "app" has no parent path and adds none.
InstallPlaces InstallPlaces::for_executable(const fs::path& executable) {
    InstallPlaces places;
    places.candidates.push_back(system_temp_directory());
    if (auto cache = folders::cache_home()) places.candidates.push_back(*cache);
    if (executable.has_parent_path()) places.candidates.push_back(executable.parent_path());
    return places;
}

namespace {

// The installer's failures are installation failures, whichever helper
// made their text; a cancelled one stays cancelled.
Status as_install_failure(Status status) {
    // Only the general kind is relabelled. Success, a cancellation and any more specific kind pass
    // through unchanged, and the text is kept in each case.
    if (status || status.error_kind() != ErrorKind::failed) return status;
    Error error = std::move(status).take_error();
    error.kind = ErrorKind::install;
    return error;
}

Status install_by_kind(PackageKind kind, const fs::path& executable, std::span<const std::uint8_t> bytes,
                       const InstallPlaces& places) {
    // With every kind listed and no default, a compiler can warn when a new one is added. Kinds
    // without a procedure here end up with install_appimage, which refuses bytes that start as
    // neither gzip nor ELF.
    switch (kind) {
        case PackageKind::deb:
        case PackageKind::rpm:
            return install_procedures::install_system_package(kind, bytes);
        case PackageKind::appimage:
        case PackageKind::msi:
        case PackageKind::nsis:
        case PackageKind::unknown:
            break;
    }
    return install_procedures::install_appimage(executable, bytes, places);
}

}  // namespace

Status install_package(PackageKind kind, const fs::path& executable, std::span<const std::uint8_t> bytes,
                       const InstallPlaces& places) {
    return as_install_failure(install_by_kind(kind, executable, bytes, places));
}

}  // namespace quarnel::installer
