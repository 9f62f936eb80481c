/*
 * Turns bytes in memory into a file that another program can open by path. make() fills a memory
 * file and then seals it; where the kernel refuses executable memory, it hands a program to
 * private_program(), which tries folders in turn and keeps a read descriptor of a file it has
 * already unlinked. Either way the content lives on through the returned Fd, so the path from
 * path_of() works only while this process keeps that Fd open.
 */
#include "sealed_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/folders.hpp"
#include "base/os_error.hpp"
#include "base/temp_folder.h"
#include "install_files.hpp"

// Kernels from 6.3 on want to be told whether a memory file may be run;
// older C headers don't name the two flags.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace quarnel::installer::sealed_file {
namespace {

namespace fs = std::filesystem;

int create(const char* name, Use use) {
    constexpr unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    const int fd = ::memfd_create(name, flags | (use == Use::program ? MFD_EXEC : MFD_NOEXEC_SEAL));
    // EINVAL is the kernel's answer to flags it doesn't know, so only that error leads to the
    // second call; other failures reach the caller with errno intact.
    if (fd >= 0 || errno != EINVAL) return fd;
    // A kernel older than both flags: its memory files may always be run.
    return ::memfd_create(name, flags);
}

bool refused_executable_memory(Use use, int error) {
    return use == Use::program && (error == EACCES || error == EPERM);
}

// A place that statvfs can't examine counts as unfit, just like one mounted noexec.
bool allows_programs(const fs::path& place) {
    struct statvfs info {};
    return ::statvfs(place.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
}

// The file in a fresh 0700 folder, opened for reading, then both removed.
Result<Fd> program_in(const fs::path& place, const char* name, std::span<const std::uint8_t> bytes) {
    // mkdtemp writes the real name over the X's in this string, so folder is the path to use from
    // then on.
    std::string folder = (place / (std::string(install_files::folder_prefix) + "program-XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr) return last_os_error();
    const fs::path file = fs::path(folder) / name;
    Status written = install_files::write_new_file(file, bytes, 0700);
    // Opened read-only because Linux won't execute a file that is open for writing.
    Fd opened(written ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1);
    // Saved at once, since unlink and rmdir may overwrite errno.
    const int open_error = errno;
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
    if (!written) return std::move(written).take_error();
    if (!opened.valid()) return os_error(open_error);
    return opened;
}

}  // namespace

Result<Fd> make(const char* name, std::span<const std::uint8_t> bytes, Use use) {
    Fd file(create(name, use));
    if (!file.valid()) {
        if (refused_executable_memory(use, errno)) return private_program(name, bytes, private_program_places());
        return last_os_error();
    }
    if (auto written = write_all(file.get(), bytes); !written) return std::move(written).take_error();
    // The seals come after the write, which they would block; F_SEAL_SEAL then keeps the set
    // itself from changing.
    constexpr int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
    if (::fcntl(file.get(), F_ADD_SEALS, seals) != 0) return last_os_error();
    return file;
}

Result<Fd> private_program(const char* name, std::span<const std::uint8_t> bytes,
                           const std::vector<fs::path>& places) {
    std::string tried;
    for (const auto& place : places) {
        if (!allows_programs(place)) {
            tried += (tried.empty() ? "" : ", ") + place.string() + " (no programs may run there)";
            continue;
        }
        auto made = program_in(place, name, bytes);
        if (made) return made;
        tried += (tried.empty() ? "" : ", ") + place.string() + " (" + made.error() + ")";
    }
    return fail("no place for the password helper; tried " + (tried.empty() ? std::string("none") : tried));
}

std::vector<fs::path> private_program_places() {
    std::vector<fs::path> places;
    if (auto runtime = folders::absolute_variable("XDG_RUNTIME_DIR")) places.push_back(*runtime);
    if (auto cache = folders::cache_home()) places.push_back(*cache);
    places.emplace_back(quarnel_temp_folder());
    return places;
}

std::string path_of(const Fd& file) {
    // The pid is written out because "/proc/self" would mean whichever process opens the path.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.get());
}

}  // namespace quarnel::installer::sealed_file
