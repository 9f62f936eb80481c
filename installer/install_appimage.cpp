// Replacing the AppImage file: the new program, given whole or unpacked from
// a tar.gz package, is staged beside the old one in a private folder on the
// same device and swapped in by one rename.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <sys/sysmacros.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/shared_library.hpp"
#include "base/text.hpp"
#include "installer/install.hpp"
#include "install_files.hpp"
#include "install_procedures.hpp"

namespace quarnel::installer {
namespace {

namespace fs = std::filesystem;
using install_files::InstallDir;
using install_files::starts_with;
using install_procedures::invalid_format_error;

constexpr const char* not_same_mount_error = "temp directory is not on the same mount point as the app";
constexpr const char* not_in_archive_error = "binary for the current target not found in the archive";
constexpr const char* saved_copy_name = "current_app.AppImage";
constexpr const char* new_copy_name = "new_app.AppImage";

// These starts decide how the bytes are treated: gzip_start means an archive to unpack, elf_magic
// the program itself.
constexpr std::array<std::uint8_t, 3> gzip_start{0x1F, 0x8B, 0x08};
constexpr std::array<std::uint8_t, 4> elf_magic{0x7F, 0x45, 0x4C, 0x46};

// libarchive is opened when the first archive is unpacked, not at every
// start of the program.
struct Archive {
    static constexpr std::array<const char*, 1> sonames{"libarchive.so.13"};
    static constexpr const char* name = "the archive library";
    static constexpr const char* install =
        "libarchive13t64 or libarchive13 on Debian or Ubuntu, libarchive on Fedora, libarchive13 on openSUSE or "
        "libarchive on Arch Linux";
    // The types come from libarchive's own header, so calls through the table are checked like
    // direct ones although the library isn't linked.
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
    decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
    decltype(&::archive_read_open_memory) read_open_memory = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_data) read_data = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&::archive_entry_pathname) entry_pathname = nullptr;

    // A function used through the table must be declared above and bound here under its exact
    // name; a pointer left out stays null.
    Status bind(const SharedLibrary& library) {
        return all_bound({library.bind(read_new, "archive_read_new"),
                          library.bind(read_support_filter_gzip, "archive_read_support_filter_gzip"),
                          library.bind(read_support_format_tar, "archive_read_support_format_tar"),
                          library.bind(read_open_memory, "archive_read_open_memory"),
                          library.bind(read_next_header, "archive_read_next_header"),
                          library.bind(read_data, "archive_read_data"), library.bind(read_free, "archive_read_free"),
                          library.bind(error_string, "archive_error_string"),
                          library.bind(entry_filetype, "archive_entry_filetype"),
                          library.bind(entry_hardlink, "archive_entry_hardlink"),
                          library.bind(entry_pathname, "archive_entry_pathname")});
    }
};

// Only after loaded_function_table<Archive>() succeeded.
const Archive& libarchive() { return function_table<Archive>(); }

// Freeing goes through the table as well, so a reader may exist only once the library is loaded.
// unique_ptr skips the deleter for a null reader.
struct ArchiveFree {
    void operator()(archive* reader) const { libarchive().read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

bool is_appimage_file(archive_entry* entry) {
    // A hard link in a tar archive can show up as a regular file while its data belongs to another
    // entry, so the type alone isn't enough.
    if (libarchive().entry_filetype(entry) != AE_IFREG || libarchive().entry_hardlink(entry) != nullptr) return false;
    const char* name = libarchive().entry_pathname(entry);
    // The comparison respects case: "x.AppImage" matches, "x.appimage" and "x.AppImage.sig" don't.
    // The name only selects the entry and never becomes a path on disk.
    return name != nullptr && fs::path(name).extension() == ".AppImage";
}

std::string too_large_text(std::uint64_t max_bytes) {
    return "the AppImage in the update package is larger than the limit of " + limits::size_text(max_bytes);
}

// Hands the current entry to sink in chunks of at most 64 KiB. After an error the sink may already
// hold the earlier pieces, so the caller has to discard them.
Status read_entry_data(archive* reader, std::uint64_t max_bytes, const ByteSink& sink) {
    std::array<std::uint8_t, 64 * 1024> chunk;
    std::uint64_t total = 0;
    for (;;) {
        const la_ssize_t got = libarchive().read_data(reader, chunk.data(), chunk.size());
        if (got == 0) return {};
        if (got < 0) {
            const char* message = libarchive().error_string(reader);
            return fail(message != nullptr ? message : "the archive entry could not be unpacked");
        }
        // The limit counts bytes really unpacked, not the size the header claims, and is tested
        // before the sink sees the chunk. With a limit of 100000 and full chunks, the first 65536
        // bytes pass; the second chunk makes 131072 and ends in the error.
        total += static_cast<std::uint64_t>(got);
        if (total > max_bytes) return fail(too_large_text(max_bytes));
        if (auto taken = sink(std::span(chunk.data(), static_cast<std::size_t>(got))); !taken) return taken;
    }
}

// The staged program, written piece by piece as it is unpacked.
class StagedFile {
public:
    static Result<StagedFile> create(const fs::path& path) {
        // O_EXCL refuses a name that already exists, a symbolic link included. Mode 0600 keeps the
        // unfinished program from being executable until finish sets the real mode.
        Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.valid()) return last_os_error();
        return StagedFile(std::move(file));
    }
    Status append(std::span<const std::uint8_t> piece) {
        // Collects the first four bytes across pieces, since a piece may be shorter than that:
        // pieces of 1 and 3 bytes fill the head together.
        for (std::size_t i = 0; i < piece.size() && head_size_ < head_.size(); ++i) head_[head_size_++] = piece[i];
        return write_all(file_.get(), piece);
    }
    // A file of fewer than four bytes leaves the head unfilled and doesn't count as ELF.
    bool is_elf() const { return head_size_ == head_.size() && head_ == elf_magic; }
    // The last call on the file, because it closes it. fchmod sets the mode exactly, where a mode
    // given to open would be narrowed by the umask. fsync comes before the caller's rename, so
    // that the executable path doesn't come to name a program whose contents never reached the
    // disk.
    Status finish(mode_t mode) {
        if (::fchmod(file_.get(), mode) != 0) return last_os_error();
        if (::fsync(file_.get()) != 0) return last_os_error();
        return file_.close_checked();
    }

private:
    explicit StagedFile(Fd file) : file_(std::move(file)) {}
    Fd file_;
    std::array<std::uint8_t, 4> head_{};
    std::size_t head_size_ = 0;
};

// The new program at `staged`: the bytes themselves, or the AppImage inside
// a tar.gz, which must be an ELF executable too.
Status stage_new_program(std::span<const std::uint8_t> bytes, const fs::path& staged, mode_t mode,
                         std::uint64_t max_unpacked_bytes) {
    // Plain bytes were already tested for the ELF start by install_appimage; unpacked ones can
    // only be tested below.
    if (!starts_with(bytes, gzip_start)) return install_files::write_new_file(staged, bytes, mode);
    auto file = StagedFile::create(staged);
    if (!file) return std::move(file).take_error();
    // The lambda borrows file, which is enough because the sink is called only while
    // unpack_appimage_entry runs.
    auto unpacked = unpack_appimage_entry(bytes, max_unpacked_bytes,
                                          [&file](std::span<const std::uint8_t> piece) { return file->append(piece); });
    if (!unpacked) return unpacked;
    // Tested after everything is written, as the data passes through only once. A rejected file
    // stays in the private folder and is removed with it.
    if (!file->is_elf()) return fail(invalid_format_error);
    return file->finish(mode);
}

// The device and, where the kernel tells it, the mount: a bind mount shares
// its device with the original, but a rename can't cross it.
struct Mount {
    dev_t device = 0;
    // Empty on a kernel that doesn't report it; if it is empty on both sides, the device alone
    // decides the comparison.
    std::optional<std::uint64_t> mount_id;
    bool operator==(const Mount&) const = default;
};

Result<Mount> mount_of(const fs::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) return last_os_error();
    Mount mount{makedev(info.stx_dev_major, info.stx_dev_minor), std::nullopt};
    // The kernel sets this bit only if it filled in the field; without the test an unreported id
    // would be taken for a real one.
    if (info.stx_mask & STATX_MNT_ID) mount.mount_id = info.stx_mnt_id;
    return mount;
}

// A private folder on the executable's mount, from the first place that
// has one. Folders that killed installations left behind go first. The
// error names every place tried and why it didn't do.
Result<InstallDir> temp_dir_beside(const fs::path& executable, const InstallPlaces& places) {
    // Read once up front: without the executable's mount no candidate could be judged.
    auto executable_mount = mount_of(executable);
    if (!executable_mount) return std::move(executable_mount).take_error();
    std::string tried;
    const auto pass_over = [&tried](const fs::path& place, const std::string& why) {
        tried += (tried.empty() ? "" : ", ") + text::bounded(place.string()) + " (" + why + ")";
    };
    for (const auto& place : places.candidates) {
        // Sweeps even a place that is then passed over, so leftovers go from each candidate
        // reached.
        install_files::sweep_leftovers(place);
        // The folder has to exist before its mount can be compared. When a check below fails,
        // continue destroys the InstallDir, which removes the folder again.
        auto directory = install_files::make_install_dir(place, "appimage");
        if (!directory) {
            pass_over(place, directory.error());
            continue;
        }
        auto mount = mount_of(directory->path());
        if (!mount) {
            pass_over(place, mount.error());
            continue;
        }
        // With /tmp on a mount of its own and the program under the home directory, /tmp is passed
        // over as "another mount" and the cache directory, if on the home mount, is taken.
        const bool same_mount = places.same_device ? places.same_device(directory->path(), executable)
                                                   : *mount == *executable_mount;
        if (!same_mount) {
            pass_over(place, "another mount");
            continue;
        }
        if (::chmod(directory->path().c_str(), 0700) != 0) return last_os_error();
        return directory;
    }
    return fail(std::string(not_same_mount_error) + "; tried " + (tried.empty() ? std::string("no folder") : tried));
}

// The rename that swaps the program in needs a writable folder; said before
// anything is staged, with the folder named.
Status check_folder_writable(const fs::path& executable) {
    // "app.AppImage" alone has an empty parent path, which stands for the current directory.
    const fs::path folder = executable.parent_path().empty() ? fs::path(".") : executable.parent_path();
    if (::access(folder.c_str(), W_OK) == 0) return {};
    return fail("the AppImage " + executable.string() + " can't be replaced: its folder " + folder.string() +
                " is not writable (" + os_error_text(errno) + ")");
}

// A second name for the old program inside the temporary directory, so a
// complete copy exists whatever happens to the executable path.
Status keep_old_copy(const fs::path& executable, const fs::path& saved) {
    // The link costs no copying, and the old contents stay reachable through it after the rename
    // replaces the executable's name. Copying is for file systems that refuse hard links.
    if (::link(executable.c_str(), saved.c_str()) == 0) return {};
    std::error_code error;
    if (!fs::copy_file(executable, saved, error)) return fail(error.message());
    return {};
}

// Puts the saved copy back if the executable path has lost its program.
Status ensure_original_in_place(const fs::path& executable, const fs::path& saved, mode_t mode) {
    struct stat info;
    // Only a path that is certainly missing gets the saved copy. If something is there, or lstat
    // fails for another reason, the path is left alone.
    if (::lstat(executable.c_str(), &info) == 0 || errno != ENOENT) return {};
    if (::rename(saved.c_str(), executable.c_str()) != 0) return last_os_error();
    if (::chmod(executable.c_str(), mode) != 0) return last_os_error();
    return {};
}

// Swaps the staged program in with one rename, so the executable path always
// names a complete program.
Status swap_in(const fs::path& executable, mode_t mode, const InstallDir& directory) {
    const fs::path staged = directory.path() / new_copy_name;
    const fs::path saved = directory.path() / saved_copy_name;
    // Must come before the rename, which takes away the old program's name.
    if (auto kept = keep_old_copy(executable, saved); !kept) return kept;
    if (::rename(staged.c_str(), executable.c_str()) != 0) {
        // Saved at once, because the calls in ensure_original_in_place overwrite errno.
        const int rename_error = errno;
        // A failed restore is reported instead of the failed rename, since it leaves the user
        // without a program.
        if (auto restored = ensure_original_in_place(executable, saved, mode); !restored) return restored;
        return os_error(rename_error);
    }
    // Makes the rename itself last through a power loss. The swap has already happened, so a
    // failed sync isn't reported as a failed installation.
    install_files::sync_directory(executable.parent_path().empty() ? fs::path(".") : executable.parent_path());
    return {};
}

}  // namespace

Status unpack_appimage_entry(std::span<const std::uint8_t> archive_bytes, std::uint64_t max_bytes,
                             const ByteSink& sink) {
    // Must come first: every call below, and the reader's deleter, goes through the loaded table.
    if (const auto& loaded = loaded_function_table<Archive>(); !loaded) return fail(loaded.error());
    ArchiveReader reader(libarchive().read_new());
    if (!reader) return os_error(ENOMEM);
    // Only gzip and tar are switched on, so libarchive doesn't try its other formats on these
    // bytes.
    libarchive().read_support_filter_gzip(reader.get());
    libarchive().read_support_format_tar(reader.get());
    // The reader works on the caller's memory without copying it, so archive_bytes must outlive
    // the reader.
    if (libarchive().read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
        return fail(not_in_archive_error);
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = libarchive().read_next_header(reader.get(), &entry);
        // After ARCHIVE_FATAL the reader can't go on, so a damaged archive ends like one without
        // an AppImage.
        if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) break;
        // A warning still yields a usable entry; other failures concern this entry alone, and the
        // next header is tried.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) continue;
        // The first match settles the result: if reading it fails, later entries aren't tried.
        if (is_appimage_file(entry)) return read_entry_data(reader.get(), max_bytes, sink);
    }
    return fail(not_in_archive_error);
}

Result<Bytes> find_appimage_entry(std::span<const std::uint8_t> archive_bytes, std::uint64_t max_bytes) {
    Bytes contents;
    auto unpacked = unpack_appimage_entry(archive_bytes, max_bytes, [&contents](std::span<const std::uint8_t> piece) {
        contents.insert(contents.end(), piece.begin(), piece.end());
        return Status{};
    });
    // Pieces collected before an error are dropped, so a caller never gets part of a program.
    if (!unpacked) return std::move(unpacked).take_error();
    return contents;
}

namespace install_procedures {

Status install_appimage(const fs::path& executable, std::span<const std::uint8_t> bytes,
                        const InstallPlaces& places) {
    // Nothing is touched unless the new program can be an ELF executable.
    if (!starts_with(bytes, gzip_start) && !starts_with(bytes, elf_magic)) return fail(invalid_format_error);
    struct stat executable_info;
    if (::stat(executable.c_str(), &executable_info) != 0) return last_os_error();
    if (auto writable = check_folder_writable(executable); !writable) return writable;
    // Has to live until swap_in returns: its destructor removes the folder with the saved copy and
    // anything still staged.
    auto directory = temp_dir_beside(executable, places);
    if (!directory) return std::move(directory).take_error();
    // Drops the file type and keeps the permission bits: 0100755 becomes 0755, so the new program
    // is as executable as the old one.
    const mode_t mode = executable_info.st_mode & 07777;
    if (auto staged = stage_new_program(bytes, directory->path() / new_copy_name, mode, places.max_unpacked_bytes);
        !staged) {
        return staged;
    }
    return swap_in(executable, mode, *directory);
}

}  // namespace install_procedures
}  // namespace quarnel::installer
