// The user's home folder and the XDG base folders. As the XDG base directory
// rules say, a variable that is unset, empty or not an absolute path counts
// as unset, and the folder then falls back to its place under the home
// folder.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "base/environment.hpp"

namespace quarnel::folders {

// The variable's value when it is an absolute path.
inline std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const std::optional<std::string_view> value = environment::value(name);
    if (!value || !value->starts_with('/')) return std::nullopt;
    return std::filesystem::path(*value);
}

// $HOME when absolute, else the home folder of the user's account entry
// when that is absolute; none otherwise.
inline std::optional<std::filesystem::path> home() {
    if (auto home = absolute_variable("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

namespace detail {
inline std::optional<std::filesystem::path> base_folder(const char* variable, const char* below_home) {
    if (auto folder = absolute_variable(variable)) return folder;
    if (auto home_folder = home()) return *home_folder / below_home;
    return std::nullopt;
}
}  // namespace detail

// $XDG_DATA_HOME, else ~/.local/share.
inline std::optional<std::filesystem::path> data_home() {
    return detail::base_folder("XDG_DATA_HOME", ".local/share");
}
// $XDG_CONFIG_HOME, else ~/.config.
inline std::optional<std::filesystem::path> config_home() {
    return detail::base_folder("XDG_CONFIG_HOME", ".config");
}
// $XDG_CACHE_HOME, else ~/.cache.
inline std::optional<std::filesystem::path> cache_home() {
    return detail::base_folder("XDG_CACHE_HOME", ".cache");
}

}  // namespace quarnel::folders
