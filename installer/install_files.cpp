/*
 * Makes, locks and clears the private folders of installations and writes files into them. An
 * exclusive flock on the folder, held through the descriptor in InstallDir, marks it as in use.
 * make_install_dir takes the lock right after creating the folder, and sweep_leftovers removes
 * only folders whose lock it gets without waiting. The kernel drops the lock of a killed process,
 * which is how its leftovers are told from a live installation's folder.
 */
#include "install_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/os_error.hpp"

namespace quarnel::installer::install_files {

namespace fs = std::filesystem;

namespace {

Fd open_folder(const fs::path& path) {
    return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// A sweeper may have taken the folder between mkdtemp and our lock.
bool still_there(const Fd& folder) {
    struct stat info {};
    return ::fstat(folder.get(), &info) == 0 && info.st_nlink > 0;
}

}  // namespace

// The source's path must end up empty, or its destructor would remove the folder the new owner
// uses.
InstallDir::InstallDir(InstallDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

InstallDir::~InstallDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    // The lock goes last, with lock_, so no sweeper meets a half-removed folder.
}

Result<InstallDir> make_install_dir(const fs::path& place, std::string_view kind) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = (place / (std::string(folder_prefix) + std::string(kind) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return last_os_error();
        Fd folder = open_folder(pattern);
        if (!folder.valid()) return last_os_error();
        while (::flock(folder.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return last_os_error();
        }
        // If a sweeper won the race, the lock is on a deleted folder; the next attempt makes one
        // with a new name.
        if (still_there(folder)) return InstallDir(fs::path(pattern), std::move(folder));
    }
    return os_error(EAGAIN);
}

void sweep_leftovers(const fs::path& place) noexcept {
    try {
        std::error_code error;
        for (auto entry = fs::directory_iterator(place, error); !error && entry != fs::directory_iterator();
             entry.increment(error)) {
            if (!entry->path().filename().string().starts_with(folder_prefix)) continue;
            Fd folder = open_folder(entry->path());
            struct stat info {};
            // Folders of other users are left alone, as are links, which open_folder refuses.
            if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
            if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live installation's
            std::error_code ignored;
            fs::remove_all(entry->path(), ignored);
        }
    } catch (const std::exception&) {
        // Left for the next installation.
    }
}

Status write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) return last_os_error();
    if (auto written = write_all(file.get(), bytes); !written) return written;
    if (::fchmod(file.get(), mode) != 0) return last_os_error();
    // Flushed before closing, so the contents are on disk before the caller renames the file.
    if (::fsync(file.get()) != 0) return last_os_error();
    return file.close_checked();
}

void sync_directory(const fs::path& directory) {
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace quarnel::installer::install_files
