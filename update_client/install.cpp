#include "update_client/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/shared_library.hpp"
#include "base/utf8.hpp"

extern char** environ;

namespace quarnel::update_client {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalidFormat = "invalid updater binary format";
constexpr const char* kNoTemporaryDirectory = "failed to create temporary directory";
constexpr const char* kNotSameMount = "temp directory is not on the same mount point as the app";
constexpr const char* kNotInArchive = "binary for the current target not found in the archive";
constexpr const char* kInstallFailed = "Failed to install package";

constexpr std::string_view kDebianStart = "!<arch>\ndebian-binary";
constexpr std::array<std::uint8_t, 4> kRpmMagic{0xED, 0xAB, 0xEE, 0xDB};
constexpr std::size_t kRpmMinimumSize = 97;
constexpr std::array<std::uint8_t, 3> kGzipStart{0x1F, 0x8B, 0x08};
constexpr std::array<std::uint8_t, 4> kElfMagic{0x7F, 0x45, 0x4C, 0x46};

constexpr const char* kPasswordPrompt = "Enter your password to install the update:";
constexpr const char* kSavedCopyName = "current_app.AppImage";
constexpr const char* kNewCopyName = "new_app.AppImage";

// ---- errors -------------------------------------------------------------

std::string io_message(int error) { return std::error_code(error, std::generic_category()).message(); }
Error io_error(int error) { return fail(io_message(error)); }
Error last_io_error() { return io_error(errno); }

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& start) {
    return bytes.size() >= N && std::equal(start.begin(), start.end(), bytes.begin());
}

// ---- owned C resources ----------------------------------------------------

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports the result, which matters after writing.
    Status close_checked() {
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_io_error();
        return {};
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;

    static Result<Pipe> open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return last_io_error();
        return Pipe{Fd(fds[0]), Fd(fds[1])};
    }
};

// A directory removed with everything in it when the owner goes away.
class TempDir {
public:
    explicit TempDir(fs::path path) : path_(std::move(path)) {}
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// mkdtemp on "<place>/<prefix>XXXXXX"; the directory is made with mode 0700.
Result<TempDir> make_temp_dir(const fs::path& place, std::string_view prefix) {
    std::string pattern = (place / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return last_io_error();
    return TempDir(fs::path(pattern));
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void dup_onto(int fd, int target) { ::posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Memory for a password: grows without leaving copies behind and is wiped
// before it is given back.
class Secret {
public:
    Secret() = default;
    Secret(Secret&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Secret& operator=(Secret&&) = delete;
    Secret(const Secret&) = delete;
    ~Secret() { release(); }

    void append(const char* bytes, std::size_t count) {
        if (size_ + count > capacity_) grow(std::max<std::size_t>(64, 2 * (size_ + count)));
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
    }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint8_t at(std::size_t i) const { return static_cast<std::uint8_t>(data_[i]); }

private:
    void grow(std::size_t capacity) {
        char* bigger = static_cast<char*>(std::malloc(capacity));
        if (bigger == nullptr) throw std::bad_alloc();
        if (size_ > 0) std::memcpy(bigger, data_, size_);
        release();
        data_ = bigger;
        capacity_ = capacity;
    }
    void release() {
        if (data_ != nullptr) {
            ::explicit_bzero(data_, capacity_);
            std::free(data_);
        }
        data_ = nullptr;
        capacity_ = 0;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// ---- files ------------------------------------------------------------------

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_io_error();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// A new file holding exactly these bytes with this mode, flushed to disk.
Status write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) return last_io_error();
    if (auto written = write_all(file.get(), bytes.data(), bytes.size()); !written) return written;
    if (::fchmod(file.get(), mode) != 0) return last_io_error();
    if (::fsync(file.get()) != 0) return last_io_error();
    return file.close_checked();
}

void sync_directory(const fs::path& directory) {
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

// ---- child processes ----------------------------------------------------

class Argv {
public:
    explicit Argv(const std::vector<std::string>& args) {
        for (const auto& arg : args) pointers_.push_back(const_cast<char*>(arg.c_str()));
        pointers_.push_back(nullptr);
    }
    char* const* get() const { return pointers_.data(); }
    const char* program() const { return pointers_.front(); }

private:
    std::vector<char*> pointers_;
};

Result<pid_t> spawn(const std::vector<std::string>& args, const FileActions* actions) {
    const Argv argv(args);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv.program(), actions ? actions->get() : nullptr, nullptr,
                                     argv.get(), environ);
    if (error != 0) return io_error(error);
    return pid;
}

Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return last_io_error();
    }
    return status;
}

bool exited_successfully(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Runs a program with our own standard streams; the wait status, or the
// error that kept it from starting.
Result<int> run(const std::vector<std::string>& args) {
    auto pid = spawn(args, nullptr);
    if (!pid) return std::move(pid).take_error();
    return wait_for(*pid);
}

// Reads until end of file into a secret, wiping the staging buffer.
void read_secret(int fd, Secret& into) {
    std::array<char, 512> chunk;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        into.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::explicit_bzero(chunk.data(), chunk.size());
}

// The dialog's output as a password: decoded as UTF-8 with malformed
// sequences replaced, minus the line feed that ends the output. Other
// leading and trailing blanks are part of the password.
Secret password_from_output(const Secret& output) {
    std::size_t size = output.size();
    if (size > 0 && output.at(size - 1) == '\n') --size;
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    // Read in place: the password never passes through an unwiped string.
    const std::string_view bytes(output.data(), size);
    Secret password;
    for (std::size_t i = 0; i < size;) {
        const utf8::Sequence sequence = utf8::next(bytes, i);
        if (sequence.well_formed)
            password.append(bytes.data() + i, sequence.length);
        else
            password.append(kReplacement, 3);
        i += sequence.length;
    }
    return password;
}

// Runs one password dialog; its output when it exits with 0.
std::optional<Secret> ask_password_with(const std::vector<std::string>& args) {
    auto out = Pipe::open();
    if (!out) return std::nullopt;
    FileActions actions;
    actions.dup_onto(out->write_end.get(), STDOUT_FILENO);
    auto pid = spawn(args, &actions);
    out->write_end.reset();
    if (!pid) return std::nullopt;
    Secret output;
    read_secret(out->read_end.get(), output);
    auto status = wait_for(*pid);
    if (!status || !exited_successfully(*status)) return std::nullopt;
    return password_from_output(output);
}

std::optional<Secret> ask_password() {
    if (auto password = ask_password_with({"zenity", "--password", "--title=Authentication Required",
                                           std::string("--text=") + kPasswordPrompt})) {
        return password;
    }
    return ask_password_with({"kdialog", "--password", kPasswordPrompt});
}

// Keeps SIGPIPE from killing the process while this thread writes to a
// child that may already have gone; a signal raised meanwhile is consumed.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeBlock() {
        if (!already_pending_) {
            const timespec no_wait{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool already_pending_ = false;
};

// Writes the password and a line feed to the child's standard input while
// draining its output, so neither side can block the other.
Status feed_password(Fd& input, Fd& output, Fd& errors, const Secret& password) {
    SigpipeBlock sigpipe_blocked;
    ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
    const std::size_t total = password.size() + 1;
    std::size_t sent = 0;
    Status result;
    std::array<char, 4096> discard;
    while (input.valid() || output.valid() || errors.valid()) {
        std::array<pollfd, 3> fds{pollfd{input.get(), POLLOUT, 0}, pollfd{output.get(), POLLIN, 0},
                                  pollfd{errors.get(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            result = last_io_error();
            break;
        }
        if (input.valid() && fds[0].revents != 0) {
            const bool in_password = sent < password.size();
            const ssize_t written = in_password ? ::write(input.get(), password.data() + sent, password.size() - sent)
                                                : ::write(input.get(), "\n", 1);
            if (written > 0) sent += static_cast<std::size_t>(written);
            if (written < 0 && errno != EINTR && errno != EAGAIN) {
                result = last_io_error();
                input.reset();
            } else if (sent == total) {
                if (auto closed = input.close_checked(); !closed) result = closed;
            }
        }
        for (auto [fd, index] : {std::pair<Fd*, int>{&output, 1}, std::pair<Fd*, int>{&errors, 2}}) {
            if (!fd->valid() || fds[index].revents == 0) continue;
            const ssize_t got = ::read(fd->get(), discard.data(), discard.size());
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) fd->reset();
        }
    }
    ::explicit_bzero(discard.data(), discard.size());
    return result;
}

// Runs `sudo -S ...` on pipes with the password on its standard input.
Result<int> run_with_password(const std::vector<std::string>& args, const Secret& password) {
    auto in = Pipe::open();
    if (!in) return std::move(in).take_error();
    auto out = Pipe::open();
    if (!out) return std::move(out).take_error();
    auto err = Pipe::open();
    if (!err) return std::move(err).take_error();
    FileActions actions;
    actions.dup_onto(in->read_end.get(), STDIN_FILENO);
    actions.dup_onto(out->write_end.get(), STDOUT_FILENO);
    actions.dup_onto(err->write_end.get(), STDERR_FILENO);
    auto pid = spawn(args, &actions);
    if (!pid) return std::move(pid).take_error();
    in->read_end.reset();
    out->write_end.reset();
    err->write_end.reset();
    const Status fed = feed_password(in->write_end, out->read_end, err->read_end, password);
    auto status = wait_for(*pid);
    if (!fed) return Error{fed.error()};
    return status;
}

// ---- Debian and RPM packages ----------------------------------------------

struct PackageTool {
    const char* program;
    const char* argument;
    const char* extension;
};

constexpr PackageTool kDpkg{"dpkg", "-i", "deb"};
constexpr PackageTool kRpm{"rpm", "-U", "rpm"};

bool looks_like_debian_package(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kDebianStart.size() &&
           std::equal(kDebianStart.begin(), kDebianStart.end(), bytes.begin(),
                      [](char want, std::uint8_t got) { return static_cast<std::uint8_t>(want) == got; });
}

bool looks_like_rpm_package(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kRpmMinimumSize && starts_with(bytes, kRpmMagic);
}

struct PackageFile {
    TempDir directory;
    fs::path file;
};

// The package written into a fresh private directory in the first place
// that takes it.
Result<PackageFile> write_package_file(const PackageTool& tool, std::span<const std::uint8_t> bytes,
                                       const InstallPlaces& places) {
    const std::string prefix = std::string("quarnel-update-") + tool.extension + "-";
    for (const auto& place : places.candidates) {
        auto directory = make_temp_dir(place, prefix);
        if (!directory) continue;
        fs::path file = directory->path() / (std::string("package.") + tool.extension);
        if (!write_new_file(file, bytes, 0600)) continue;
        return PackageFile{std::move(*directory), std::move(file)};
    }
    return fail(kNoTemporaryDirectory);
}

Status install_with_package_tool(const PackageTool& tool, std::span<const std::uint8_t> bytes,
                                 const InstallPlaces& places) {
    auto package = write_package_file(tool, bytes, places);
    if (!package) return std::move(package).take_error();
    const std::string file = package->file.string();

    auto escalated = run({"pkexec", tool.program, tool.argument, file});
    if (escalated && exited_successfully(*escalated)) return {};

    if (auto password = ask_password()) {
        auto with_password = run_with_password({"sudo", "-S", tool.program, tool.argument, file}, *password);
        password.reset();
        if (!with_password) return std::move(with_password).take_error();
        if (exited_successfully(*with_password)) return {};
    }

    auto plain = run({"sudo", tool.program, tool.argument, file});
    if (!plain) return std::move(plain).take_error();
    if (!exited_successfully(*plain)) return fail(kInstallFailed);
    return {};
}

// ---- AppImage ---------------------------------------------------------------

// libarchive is opened when the first archive is unpacked, not at every
// start of the program.
struct Archive {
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
};

Result<Archive> open_archive_library() {
    auto library = SharedLibrary::open(QUARNEL_LIBARCHIVE_SONAME);
    if (!library) return fail("the archive library could not be loaded: " + library.error());
    Archive functions;
    for (Status bound : {library->bind(functions.read_new, "archive_read_new"),
                         library->bind(functions.read_support_filter_gzip, "archive_read_support_filter_gzip"),
                         library->bind(functions.read_support_format_tar, "archive_read_support_format_tar"),
                         library->bind(functions.read_open_memory, "archive_read_open_memory"),
                         library->bind(functions.read_next_header, "archive_read_next_header"),
                         library->bind(functions.read_data, "archive_read_data"),
                         library->bind(functions.read_free, "archive_read_free"),
                         library->bind(functions.error_string, "archive_error_string"),
                         library->bind(functions.entry_filetype, "archive_entry_filetype"),
                         library->bind(functions.entry_hardlink, "archive_entry_hardlink"),
                         library->bind(functions.entry_pathname, "archive_entry_pathname")}) {
        if (!bound) return fail("the archive library could not be loaded: " + bound.error());
    }
    return functions;
}

// Opened once, by whichever thread asks first.
const Result<Archive>& loaded_archive_library() {
    static const Result<Archive> library = open_archive_library();
    return library;
}

// Only for code that runs after loaded_archive_library() succeeded.
const Archive& libarchive() { return *loaded_archive_library(); }

struct ArchiveFree {
    void operator()(archive* reader) const { libarchive().read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

bool is_appimage_file(archive_entry* entry) {
    if (libarchive().entry_filetype(entry) != AE_IFREG || libarchive().entry_hardlink(entry) != nullptr) return false;
    const char* name = libarchive().entry_pathname(entry);
    return name != nullptr && fs::path(name).extension() == ".AppImage";
}

Result<Bytes> read_entry_data(archive* reader) {
    Bytes contents;
    std::array<std::uint8_t, 64 * 1024> chunk;
    for (;;) {
        const la_ssize_t got = libarchive().read_data(reader, chunk.data(), chunk.size());
        if (got == 0) return contents;
        if (got < 0) {
            const char* message = libarchive().error_string(reader);
            return fail(message != nullptr ? message : "the archive entry could not be unpacked");
        }
        contents.insert(contents.end(), chunk.begin(), chunk.begin() + got);
    }
}

// The new program: the bytes themselves, or the AppImage inside a tar.gz.
class NewProgram {
public:
    explicit NewProgram(std::span<const std::uint8_t> package) : package_(package) {}
    explicit NewProgram(Bytes unpacked) : unpacked_(std::move(unpacked)), from_archive_(true) {}
    std::span<const std::uint8_t> bytes() const { return from_archive_ ? unpacked_ : package_; }

private:
    std::span<const std::uint8_t> package_;
    Bytes unpacked_;
    bool from_archive_ = false;
};

// Nothing is touched unless the new program is an ELF executable.
Result<NewProgram> new_program(std::span<const std::uint8_t> bytes) {
    NewProgram program(bytes);
    if (starts_with(bytes, kGzipStart)) {
        auto entry = find_appimage_entry(bytes);
        if (!entry) return std::move(entry).take_error();
        program = NewProgram(std::move(*entry));
    }
    if (!starts_with(program.bytes(), kElfMagic)) return fail(kInvalidFormat);
    return program;
}

// A private directory on the executable's device, from the first place
// that has one.
Result<TempDir> temp_dir_beside(const fs::path& executable, const struct stat& executable_info,
                                const InstallPlaces& places) {
    for (const auto& place : places.candidates) {
        auto directory = make_temp_dir(place, "quarnel-update-appimage-");
        if (!directory) return std::move(directory).take_error();
        struct stat info;
        if (::stat(directory->path().c_str(), &info) != 0) return last_io_error();
        const bool same_device = places.same_device ? places.same_device(directory->path(), executable)
                                                    : info.st_dev == executable_info.st_dev;
        if (!same_device) continue;
        if (::chmod(directory->path().c_str(), 0700) != 0) return last_io_error();
        return directory;
    }
    return fail(kNotSameMount);
}

// A second name for the old program inside the temporary directory, so a
// complete copy exists whatever happens to the executable path.
Status keep_old_copy(const fs::path& executable, const fs::path& saved) {
    if (::link(executable.c_str(), saved.c_str()) == 0) return {};
    std::error_code error;
    if (!fs::copy_file(executable, saved, error)) return fail(error.message());
    return {};
}

// Puts the saved copy back if the executable path has lost its program.
Status ensure_original_in_place(const fs::path& executable, const fs::path& saved, mode_t mode) {
    struct stat info;
    if (::lstat(executable.c_str(), &info) == 0 || errno != ENOENT) return {};
    if (::rename(saved.c_str(), executable.c_str()) != 0) return last_io_error();
    if (::chmod(executable.c_str(), mode) != 0) return last_io_error();
    return {};
}

// Stages the new program next to the old one and swaps it in with one
// rename, so the executable path always names a complete program.
Status replace_executable(const fs::path& executable, mode_t mode, std::span<const std::uint8_t> program,
                          const TempDir& directory) {
    const fs::path staged = directory.path() / kNewCopyName;
    const fs::path saved = directory.path() / kSavedCopyName;
    if (auto written = write_new_file(staged, program, mode); !written) return written;
    if (auto kept = keep_old_copy(executable, saved); !kept) return kept;
    if (::rename(staged.c_str(), executable.c_str()) != 0) {
        const int rename_error = errno;
        if (auto restored = ensure_original_in_place(executable, saved, mode); !restored) return restored;
        return io_error(rename_error);
    }
    sync_directory(executable.parent_path().empty() ? fs::path(".") : executable.parent_path());
    return {};
}

Status install_appimage(const fs::path& executable, std::span<const std::uint8_t> bytes,
                        const InstallPlaces& places) {
    auto program = new_program(bytes);
    if (!program) return std::move(program).take_error();
    struct stat executable_info;
    if (::stat(executable.c_str(), &executable_info) != 0) return last_io_error();
    auto directory = temp_dir_beside(executable, executable_info, places);
    if (!directory) return std::move(directory).take_error();
    return replace_executable(executable, executable_info.st_mode & 07777, program->bytes(), *directory);
}

// ---- places -------------------------------------------------------------------

std::optional<fs::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_directory() {
    if (auto home = absolute_variable("HOME")) return home;
    std::array<char, 4096> buffer;
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

fs::path system_temp_directory() {
    const char* value = std::getenv("TMPDIR");
    return (value != nullptr && value[0] != '\0') ? fs::path(value) : fs::path("/tmp");
}

std::optional<fs::path> user_cache_directory() {
    if (auto cache = absolute_variable("XDG_CACHE_HOME")) return cache;
    if (auto home = home_directory()) return *home / ".cache";
    return std::nullopt;
}

}  // namespace

InstallPlaces InstallPlaces::for_executable(const fs::path& executable) {
    InstallPlaces places;
    places.candidates.push_back(system_temp_directory());
    if (auto cache = user_cache_directory()) places.candidates.push_back(*cache);
    if (executable.has_parent_path()) places.candidates.push_back(executable.parent_path());
    return places;
}

Result<Bytes> find_appimage_entry(std::span<const std::uint8_t> archive_bytes) {
    if (!loaded_archive_library()) return fail(loaded_archive_library().error());
    ArchiveReader reader(libarchive().read_new());
    if (!reader) return fail(io_message(ENOMEM));
    libarchive().read_support_filter_gzip(reader.get());
    libarchive().read_support_format_tar(reader.get());
    if (libarchive().read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
        return fail(kNotInArchive);
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = libarchive().read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) continue;
        if (is_appimage_file(entry)) return read_entry_data(reader.get());
    }
    return fail(kNotInArchive);
}

Status install_package(PackageKind kind, const fs::path& executable, std::span<const std::uint8_t> bytes,
                       const InstallPlaces& places) {
    switch (kind) {
        case PackageKind::deb:
            if (!looks_like_debian_package(bytes)) return fail(kInvalidFormat);
            return install_with_package_tool(kDpkg, bytes, places);
        case PackageKind::rpm:
            if (!looks_like_rpm_package(bytes)) return fail(kInvalidFormat);
            return install_with_package_tool(kRpm, bytes, places);
        case PackageKind::appimage:
        case PackageKind::msi:
        case PackageKind::nsis:
        case PackageKind::unknown:
            break;
    }
    return install_appimage(executable, bytes, places);
}

}  // namespace quarnel::update_client
