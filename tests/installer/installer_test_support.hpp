// Helpers for the installer tests: a temporary folder that cleans up after
// itself, small file helpers and gzip-compressed tar archives made in memory.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarnel::installer_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The length comes from the string, so NUL bytes inside are kept.
inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file that can't be opened gives an empty string, not an error. Symbolic links are followed.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, const std::string& contents, fs::perms mode = fs::perms(0644)) {
    // The stream is a temporary that closes at the end of this statement, so the contents are
    // written out before the mode changes. Setting the mode explicitly also makes it independent
    // of the umask.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(path, mode);
}

// Returns 0 when the path can't be examined. The mask drops the file type but keeps the
// set-user-ID, set-group-ID and sticky bits.
inline unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A final line feed doesn't start another line: "a\n\nb\n" gives "a", "" and "b", and empty text
// gives nothing.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The names come in no particular order. A folder that is missing or can't be read gives an empty
// list, just like an empty one.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
    return names;
}

// A fresh folder under the system temporary directory, removed with its
// contents at the end.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X characters in place, so it needs a modifiable string. An
        // unset or empty TMPDIR falls back to /tmp.
        std::string pattern = (fs::path(base && *base ? base : "/tmp") / "quarnel-installer-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code doesn't throw for file system errors, which would end
        // the program if it escaped a destructor.
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the same folder when it is destroyed, while the other object still uses
    // it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

// One entry of a test archive.
struct ArchiveEntry {
    enum class Type { file, directory, symlink, hardlink, device };
    std::string path;
    Type type = Type::file;
    std::string contents;  // file contents, or the link target
};

// A gzip-compressed tar archive holding the entries in order.
inline Bytes make_targz(const std::vector<ArchiveEntry>& entries) {
    // The compressed archive must fit into this 1 MiB; the buffer doesn't grow.
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error("cannot open archive writer");
    }
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        // Every entry gets 0755, so a test can tell an archive's mode from the one its old program
        // had.
        archive_entry_set_perm(entry.get(), 0755);
        switch (item.type) {
            case ArchiveEntry::Type::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The tar header comes before the data and holds the size, so it must be set
                // before the header is written.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.contents.size()));
                break;
            case ArchiveEntry::Type::directory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case ArchiveEntry::Type::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.contents.c_str());
                break;
            case ArchiveEntry::Type::device:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                // Major 1, minor 3 is the null device on Linux.
                archive_entry_set_rdevmajor(entry.get(), 1);
                archive_entry_set_rdevminor(entry.get(), 3);
                break;
            case ArchiveEntry::Type::hardlink:
                // In tar a hard link is an entry that names an earlier one. It carries no data of
                // its own, so the write below is only for real files.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), item.contents.c_str());
                break;
        }
        archive_write_header(writer.get(), entry.get());
        if (item.type == ArchiveEntry::Type::file && !item.contents.empty()) {
            archive_write_data(writer.get(), item.contents.data(), item.contents.size());
        }
    }
    // Closing writes out the end of the tar and gzip streams, so the byte count in used is final
    // only after this call.
    archive_write_close(writer.get());
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace quarnel::installer_test
