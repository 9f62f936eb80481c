/*
 * Reads a whole regular file into a string, up to a byte limit the caller gives. A file that does
 * not exist gives an empty optional, so a caller can tell absence from failure. Type and size are
 * checked on the opened descriptor, so they belong to the same file that is then read, even if its
 * path is replaced meanwhile.
 */
#include "base/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace quarnel::small_file {
namespace {

Error cannot_read(const std::filesystem::path& file, int error) {
    return fail("cannot read " + file.string() + ": " + os_error_text(error));
}

Error too_large(const std::filesystem::path& file, std::size_t most) {
    return fail(file.string() + " is larger than " + std::to_string(most) + " bytes");
}

}  // namespace

Result<std::optional<std::string>> read(const std::filesystem::path& file, std::size_t most) {
    // Without blocking: a pipe at the file's place would wait for a writer.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::optional<std::string>();
        return cannot_read(file, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return cannot_read(file, errno);
    if (!S_ISREG(status.st_mode)) return fail(file.string() + " is not a regular file");
    if (static_cast<std::uintmax_t>(status.st_size) > most) return too_large(file, most);
    // One byte more than allowed, so that a file past the limit shows itself: with most = 4, got =
    // 5 is too large and got = 4 fits.
    std::string text(most + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot_read(file, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // It grew while being read, or it is a kernel file that reports no size.
    if (got > most) return too_large(file, most);
    text.resize(got);
    return std::optional<std::string>(std::move(text));
}

}  // namespace quarnel::small_file
