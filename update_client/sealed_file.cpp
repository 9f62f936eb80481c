/*
 * Puts bytes into an anonymous memory file, seals it, and names it by a /proc path that another
 * process can open. make() creates, fills and seals in that order, and path_of() gives a path that
 * works only while the returned descriptor stays open.
 */
#include "update_client/sealed_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "update_client/install_files.hpp"

namespace quarnel::update_client::sealed_file {
namespace {

// Newer kernels want to be told whether a memory file may be run; older
// ones know neither flag.
int create(const char* name, Use use) {
    constexpr unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
#if defined(MFD_EXEC) && defined(MFD_NOEXEC_SEAL)
    const int fd = ::memfd_create(name, flags | (use == Use::program ? MFD_EXEC : MFD_NOEXEC_SEAL));
    // EINVAL is how a kernel rejects flags it doesn't know; only then is the plain call below
    // tried, and other errors go to the caller.
    if (fd >= 0 || errno != EINVAL) return fd;
#else
    (void)use;
#endif
    return ::memfd_create(name, flags);
}

}  // namespace

Result<Fd> make(const char* name, std::span<const std::uint8_t> bytes, Use use) {
    Fd file(create(name, use));
    if (!file.valid()) return last_os_error();
    if (auto written = write_all(file.get(), bytes); !written) return std::move(written).take_error();
    // Added after the write, which F_SEAL_WRITE would refuse. F_SEAL_SEAL fixes the set itself.
    constexpr int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
    if (::fcntl(file.get(), F_ADD_SEALS, seals) != 0) return last_os_error();
    return file;
}

std::string path_of(const Fd& file) {
    // The number of this process, not "self", which would mean whichever process opens the path.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.get());
}

}  // namespace quarnel::update_client::sealed_file
