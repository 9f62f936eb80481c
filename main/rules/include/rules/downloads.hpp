// Where downloaded files are saved: the XDG download folder, under a name
// that overwrites nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::rules::downloads {

// Whether a Content-Disposition header value marks its response as an
// attachment to save: its disposition type (before any ";" and blanks) is
// "attachment" in any case (RFC 6266).
bool is_attachment(std::string_view content_disposition);

// The download entry of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs), "$HOME/" resolved. None when the file, the
// entry or the home directory is missing; none, with a line saying so, when
// something else than a small regular file is at the file's place (read
// through small_file).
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
// control characters, "." or ".."; at most 244 bytes: 255 less the
// ".wkdownload" the engine adds while it writes), so the result is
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

// Why a download was not saved: no folder to put it in, a destination
// that couldn't be written, or a transfer that failed.
enum class Failure { no_folder, destination, transfer };
inline constexpr std::string_view not_saved_title = "Download not saved";
// What the user is told: the file's name and the folder it could not go
// to, and why (a folder that can't be written to is named as such, else
// the engine's reason, bounded). file is the destination, when one was set.
std::string not_saved_text(Failure failure, const std::optional<std::filesystem::path>& file,
                           std::string_view reason);

}  // namespace quarnel::rules::downloads
