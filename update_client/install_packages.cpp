// Debian and RPM packages: the format check, the sealed memory file that the
// package tool reads, and the tool run as root.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "update_client/install.hpp"
#include "update_client/install_parts.hpp"
#include "update_client/install_files.hpp"
#include "update_client/privileges.hpp"
#include "update_client/sealed_file.hpp"

namespace quarnel::update_client::install_parts {
namespace {

constexpr std::string_view kDebianStart = "!<arch>\ndebian-binary";
constexpr std::array<std::uint8_t, 4> kRpmMagic{0xED, 0xAB, 0xEE, 0xDB};
constexpr std::size_t kRpmMinimumSize = 97;

struct PackageTool {
    const char* program;
    const char* argument;
    const char* file_name;
};

constexpr PackageTool kDpkg{"dpkg", "-i", "quarnel-update.deb"};
constexpr PackageTool kRpm{"rpm", "-U", "quarnel-update.rpm"};

bool looks_like_debian_package(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kDebianStart.size() &&
           std::equal(kDebianStart.begin(), kDebianStart.end(), bytes.begin(),
                      [](char want, std::uint8_t got) { return static_cast<std::uint8_t>(want) == got; });
}

bool looks_like_rpm_package(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kRpmMinimumSize && install_files::starts_with(bytes, kRpmMagic);
}

// The tool gets the package by a path into this process's descriptors, so
// what it reads is the sealed copy of the verified bytes, whatever other
// programs of the user do meanwhile.
Status install_with(const PackageTool& tool, std::span<const std::uint8_t> bytes) {
    auto package = sealed_file::make(tool.file_name, bytes, sealed_file::Use::data);
    if (!package) return std::move(package).take_error();
    return privileges::run_as_root({tool.program, tool.argument, sealed_file::path_of(*package)});
}

}  // namespace

Status install_system_package(PackageKind kind, std::span<const std::uint8_t> bytes) {
    if (kind == PackageKind::deb) {
        if (!looks_like_debian_package(bytes)) return fail(kInvalidFormat);
        return install_with(kDpkg, bytes);
    }
    if (!looks_like_rpm_package(bytes)) return fail(kInvalidFormat);
    return install_with(kRpm, bytes);
}

}  // namespace quarnel::update_client::install_parts
