#include "rules/downloads.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "base/folders.hpp"
#include "base/os_error.hpp"
#include "base/small_file.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "rules/kept_file.hpp"

namespace quarnel::rules::downloads {
namespace {

namespace fs = std::filesystem;

// A file name has 255 bytes; the engine writes a download under its name
// with ".wkdownload" added and renames it when done, so a longer name
// would fail at that first file.
constexpr std::size_t max_name_bytes = 255 - std::string_view(".wkdownload").size();
// A longer "extension" is just part of the name and may be cut.
constexpr std::size_t max_kept_extension_bytes = 64;
constexpr std::string_view fallback_name = "download";

// --- user-dirs.dirs ---------------------------------------------------------

bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The text between the quotes, backslash escapes undone; an unterminated
// value runs to the end of the line.
std::string quoted_value(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
    }
    return value;
}

// The value of an XDG_DOWNLOAD_DIR="..." line, if the line is one.
std::optional<std::string> download_entry(std::string_view line) {
    line = skip_blanks(line);
    if (!consume(line, "XDG_DOWNLOAD_DIR")) return std::nullopt;
    line = skip_blanks(line);
    if (!consume(line, "=")) return std::nullopt;
    line = skip_blanks(line);
    if (!consume(line, "\"")) return std::nullopt;
    return quoted_value(line);
}

std::optional<fs::path> resolve_entry(std::string_view value, const fs::path& home) {
    if (value == "$HOME") return home;
    if (consume(value, "$HOME/")) return home / value;
    if (value.starts_with('/')) return fs::path(value);
    return std::nullopt;  // relative paths mean nothing here
}

// --- names --------------------------------------------------------------------

// stem + middle + extension, the stem (then the extension's tail) shortened
// until the whole fits into one file name.
std::string fit_name(std::string_view stem, std::string_view middle, std::string_view extension) {
    const std::size_t fixed = middle.size() + extension.size();
    const std::size_t room = fixed < max_name_bytes ? max_name_bytes - fixed : 0;
    std::string name = std::string(utf8::cut(stem, room)) + std::string(middle);
    return name + std::string(utf8::cut(extension, max_name_bytes - std::min(name.size(), max_name_bytes)));
}

std::string without_separators(std::string_view name) {
    std::string safe(name);
    for (char& c : safe)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return safe;
}

// A name from a server reduced to one harmless component of a folder: no
// separators or control characters, not "." or "..", at most 255 bytes with
// a short extension kept.
std::string safe_file_name(std::string_view suggested) {
    const std::string name = without_separators(suggested);
    if (name == "." || name == ".." || name.empty()) return std::string(fallback_name);
    if (name.size() <= max_name_bytes) return name;
    const std::size_t dot = name.rfind('.');
    const bool keep_extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= max_kept_extension_bytes;
    if (!keep_extension) return fit_name(name, "", "");
    return fit_name(std::string_view(name).substr(0, dot), "", std::string_view(name).substr(dot));
}

bool taken(const fs::path& candidate) {
    // lstat: a dangling symbolic link is taken as well; it must not be written through.
    struct stat info {};
    return ::lstat(candidate.c_str(), &info) == 0;
}

struct NameParts {
    std::string stem;
    std::string extension;  // with its leading "." for the proposal, without for unused_path
    bool has_extension = false;
};

// The proposal's split: at the first ".".
NameParts split_at_first_dot(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {std::string(name), "", false};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot)), true};
}

// unused_path's split: at the last ".", unless that is the first character.
NameParts split_at_last_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), "", false};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1)), true};
}

// For data: URLs the engine names the file after the media type; such a
// stem carries no meaning. The text is the one between the first "/" and
// the next "," after it, with the ",".
std::optional<std::string> data_url_media_text(std::string_view download_url) {
    if (!download_url.starts_with("data:")) return std::nullopt;
    const std::size_t slash = download_url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::size_t comma = download_url.find(',', slash + 1);
    if (comma == std::string_view::npos) return std::nullopt;
    return std::string(download_url.substr(slash + 1, comma - slash - 1)) + ",";
}

std::string numbered(std::string_view stem, std::int32_t counter, std::string_view extension) {
    return fit_name(stem, " (" + std::to_string(counter) + ")", extension);
}

// The first free candidate of folder/name(counter) for counter = first, ...
template <class NameFor>
fs::path first_free(const fs::path& folder, std::int32_t first, NameFor name_for) {
    fs::path candidate = folder / name_for(first);
    for (std::int32_t n = first; taken(candidate) && n < std::numeric_limits<std::int32_t>::max();)
        candidate = folder / name_for(++n);
    return candidate;
}

}  // namespace

bool is_attachment(std::string_view content_disposition) {
    const std::string_view type = text::trim_white_space(content_disposition.substr(0, content_disposition.find(';')));
    return text::equal_ignoring_ascii_case(type, "attachment");
}

std::optional<fs::path> download_dir_from(std::string_view user_dirs_text,
                                          std::optional<fs::path> home) {
    if (!home || home->empty()) return std::nullopt;
    std::optional<std::string> value;
    while (!user_dirs_text.empty()) {
        const std::size_t end = user_dirs_text.find('\n');
        if (auto entry = download_entry(user_dirs_text.substr(0, end))) value = std::move(entry);
        user_dirs_text.remove_prefix(end == std::string_view::npos ? user_dirs_text.size() : end + 1);
    }
    if (!value) return std::nullopt;
    return resolve_entry(*value, *home);
}

std::optional<fs::path> user_download_dir() {
    const std::optional<fs::path> home = folders::home();
    const std::optional<fs::path> config = folders::config_home();
    if (!home || !config) return std::nullopt;
    const auto text = small_file::read(*config / "user-dirs.dirs");
    if (!text) rules::kept_file::say_default_is_used("download folder setting", text.error());
    if (!text || !*text) return std::nullopt;
    return download_dir_from(**text, home);
}

std::optional<fs::path> download_folder(const std::optional<fs::path>& from_user_dirs,
                                        const std::optional<fs::path>& home) {
    if (from_user_dirs) return from_user_dirs;
    if (!home || home->empty()) return std::nullopt;
    std::error_code error;
    if (fs::is_directory(*home / "Downloads", error)) return *home / "Downloads";
    return home;
}

fs::path propose_destination(const fs::path& directory, std::string_view download_url,
                             std::string_view suggested_name) {
    NameParts parts = split_at_first_dot(safe_file_name(suggested_name));
    const std::optional<std::string> media_text = data_url_media_text(download_url);
    if (media_text && parts.stem.starts_with(*media_text)) parts.stem = "Unknown";
    const fs::path plain = directory / fit_name(parts.stem, "", parts.extension);
    if (!taken(plain)) return plain;
    return first_free(directory, 1, [&](std::int32_t n) { return numbered(parts.stem, n, parts.extension); });
}

fs::path unused_path(const fs::path& folder, std::string_view name) {
    const std::string safe = safe_file_name(name);
    if (!taken(folder / safe)) return folder / safe;
    NameParts parts = split_at_last_dot(safe);
    if (parts.stem.empty() || !utf8::is_valid(parts.stem)) parts.stem = fallback_name;
    const std::string extension = parts.has_extension ? "." + parts.extension : "";
    return first_free(folder, 2, [&](std::int32_t n) { return numbered(parts.stem, n, extension); });
}

fs::path place_download(const std::optional<fs::path>& download_folder, const fs::path& proposal) {
    if (!download_folder) return proposal;
    const std::string last = proposal.filename().string();
    const bool usable = !last.empty() && utf8::is_valid(last);
    return unused_path(*download_folder, usable ? std::string_view(last) : fallback_name);
}

std::string not_saved_text(Failure failure, const std::optional<fs::path>& file, std::string_view reason) {
    const std::string given = text::bounded(reason);
    if (failure == Failure::no_folder) return "A download was not saved: there is no home folder to save it in.";
    if (!file) return "A download was not saved: " + given + ".";
    const std::string name = "\u201C" + text::bounded(file->filename().string()) + "\u201D";
    if (failure == Failure::transfer) return name + " was not saved: the download failed (" + given + ").";
    const fs::path folder = file->parent_path();
    const std::string where = text::bounded(folder.string());
    // The folder's own state says more than the engine's words about a file.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return name + " could not be saved in " + where + ": the folder can't be written to (" +
               os_error_text(errno) + ").";
    return name + " could not be saved in " + where + " (" + given + ").";
}

}  // namespace quarnel::rules::downloads
