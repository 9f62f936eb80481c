// Whether this program runs as an AppImage, and from where: one rule for
// the window, the update checks and the update client.
#pragma once

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "base/environment.hpp"
#include "base/temp_folder.h"

namespace quarnel::appimage {

// The AppImage file that the runtime names in APPIMAGE (an empty value
// counts as set); none when the program doesn't run as an AppImage.
inline std::optional<std::string> file() {
    const std::optional<std::string_view> value = environment::value("APPIMAGE");
    if (!value) return std::nullopt;
    return std::string(*value);
}

inline bool running_as_appimage() { return environment::is_set("APPIMAGE"); }

namespace detail {
// path below folder (resolved: symbolic links, "//", ".." and a relative
// start); empty when it isn't below it.
inline std::filesystem::path below(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error || resolved.empty()) return {};
    if (resolved.filename().empty()) resolved = resolved.parent_path();
    std::filesystem::path relative = path.lexically_normal().lexically_relative(resolved);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return {};
    return relative;
}
}  // namespace detail

// True when running (the executable's resolved path, as /proc/self/exe
// gives it) lies in the folder the runtime mounted or unpacked the image
// into: inside appdir when the runtime named it, or in a run folder under
// the temporary folder. Folders are compared as canonical paths, so a
// temporary folder that is relative, a symbolic link or holds "//" still
// matches.
inline bool runs_from_image(const std::filesystem::path& running, const std::filesystem::path& temp_folder,
                            const std::optional<std::filesystem::path>& appdir) {
    if (appdir && !appdir->empty() && !detail::below(running, *appdir).empty()) return true;
    // "<temporary folder>/.mount_<name>XXXXXX/…"
    const std::filesystem::path relative = detail::below(running, temp_folder);
    return !relative.empty() && relative.begin()->string().starts_with(QUARNEL_RUN_FOLDER_PREFIX) &&
           std::next(relative.begin()) != relative.end();
}

// The same for this process, from APPDIR and the temporary folder.
inline bool runs_from_image(const std::filesystem::path& running) {
    const std::optional<std::string_view> appdir = environment::value("APPDIR");
    return runs_from_image(running, quarnel_temp_folder(),
                           appdir ? std::optional<std::filesystem::path>(*appdir) : std::nullopt);
}

}  // namespace quarnel::appimage
