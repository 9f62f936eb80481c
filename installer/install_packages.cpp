// Debian and RPM packages: the format check, the sealed memory file that the
// package tool reads, and the tool run as root.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "installer/install.hpp"
#include "install_procedures.hpp"
#include "install_files.hpp"
#include "privileges.hpp"
#include "sealed_file.hpp"

namespace quarnel::installer::install_procedures {
namespace {

constexpr std::string_view debian_start = "!<arch>\ndebian-binary";
constexpr std::array<std::uint8_t, 4> rpm_magic{0xED, 0xAB, 0xEE, 0xDB};
constexpr std::size_t rpm_minimum_size = 97;

struct PackageTool {
    const char* program;
    const char* argument;
    const char* file_name;
};

constexpr PackageTool dpkg_tool{"dpkg", "-i", "quarnel-update.deb"};
constexpr PackageTool rpm_tool{"rpm", "-U", "quarnel-update.rpm"};

bool looks_like_debian_package(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= debian_start.size() &&
           std::equal(debian_start.begin(), debian_start.end(), bytes.begin(),
                      [](char want, std::uint8_t got) { return static_cast<std::uint8_t>(want) == got; });
}

bool looks_like_rpm_package(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= rpm_minimum_size && install_files::starts_with(bytes, rpm_magic);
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
        if (!looks_like_debian_package(bytes)) return fail(invalid_format_error);
        return install_with(dpkg_tool, bytes);
    }
    if (!looks_like_rpm_package(bytes)) return fail(invalid_format_error);
    return install_with(rpm_tool, bytes);
}

}  // namespace quarnel::installer::install_procedures
