// Files and folders that installations make: private folders that a live
// installation holds locked and a later one sweeps away when their owner
// died, and whole-file writes. Internal to the installer.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace quarnel::installer::install_files {

// The start of every folder name that installations make.
inline constexpr std::string_view folder_prefix = "quarnel-update-";

// A private folder (mode 0700) held under an exclusive lock while its owner
// lives; removed with everything in it when the owner goes away.
class InstallDir {
public:
    InstallDir(std::filesystem::path path, Fd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    InstallDir(InstallDir&& other) noexcept;
    InstallDir& operator=(InstallDir&&) = delete;
    ~InstallDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    Fd lock_;
};

// Makes "<place>/quarnel-update-<kind>-XXXXXX" and locks it.
Result<InstallDir> make_install_dir(const std::filesystem::path& place, std::string_view kind);

// Removes the folders of earlier installations in place: only names with
// this program's prefix, only folders of this user, only those whose lock
// no live installation holds. Failures are passed over.
void sweep_leftovers(const std::filesystem::path& place) noexcept;

// A new file holding exactly these bytes with this mode, flushed to disk.
Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode);
// Makes a rename inside the folder durable.
void sync_directory(const std::filesystem::path& directory);

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& start) {
    return bytes.size() >= N && std::equal(start.begin(), start.end(), bytes.begin());
}

}  // namespace quarnel::installer::install_files
