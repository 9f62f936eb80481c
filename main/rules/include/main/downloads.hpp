// Where downloaded files are saved: the XDG download folder, under a name
// that overwrites nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::downloads {

// The download entry of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs), "$HOME/" resolved. None when the file, the
// entry or the home directory is missing.
std::optional<std::filesystem::path> user_download_dir();

// Where downloads go: the user-dirs entry; without one "Downloads" in the
// home folder where that is a folder, else the home folder itself; never
// the folder the program was started from (a temporary one, "/"). None
// without a home folder.
std::optional<std::filesystem::path> download_folder(const std::optional<std::filesystem::path>& from_user_dirs,
                                                     const std::optional<std::filesystem::path>& home);
// The same from a file's text and a home directory (for tests).
std::optional<std::filesystem::path> download_dir_from(std::string_view user_dirs_text,
                                                       std::optional<std::filesystem::path> home);

// The web-view layer's proposal: first-dot split, counter from 1, "Unknown"
// stem for data: URLs whose media type leads the suggested name. The
// suggested name is reduced to a safe single component first (no "/",
// control characters, "." or ".."; at most 255 bytes), so the result is
// always directly inside directory.
std::filesystem::path propose_destination(const std::filesystem::path& directory,
                                          std::string_view download_url,
                                          std::string_view suggested_name);

// A path inside folder at which nothing exists now (not even a dangling
// symbolic link): last-dot split, counter from 2. The name is reduced to a
// safe single component first; an empty one becomes "download".
std::filesystem::path unused_path(const std::filesystem::path& folder, std::string_view name);

// The handler's choice for a proposal, given the folder it holds.
std::filesystem::path place_download(const std::optional<std::filesystem::path>& download_folder,
                                     const std::filesystem::path& proposal);

}  // namespace quarnel::downloads
