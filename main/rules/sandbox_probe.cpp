#include "rules/sandbox_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "rules/startup.hpp"

namespace quarnel::rules::sandbox_probe {
namespace {

// More than the engine writes there to start a sandbox.
constexpr std::size_t sandbox_files_bytes = 16384;

// What bubblewrap said, first line only and cut short: it is outside text.
std::string first_line(std::string_view text) {
    const std::string_view line = text.substr(0, text.find('\n'));
    return line.empty() ? std::string("no reason given") : text::bounded(line);
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::duration_cast, std::chrono::milliseconds;
    const auto left = duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is readable (or hung up); false when the deadline came first.
bool readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
    pollfd watched{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, milliseconds_until(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the read that follows say what is wrong
    }
}

// A descriptor that becomes readable when the process ends; invalid where
// the kernel has none.
Fd exit_watch(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

}  // namespace

Status base_folders_allow(const std::vector<std::filesystem::path>& base_folders) {
    for (const auto& folder : base_folders)
        if (const auto in_the_way = rules::startup::not_a_folder_at_or_above(folder))
            return fail(in_the_way->string() + " is not a folder, and the sandbox needs folders below " +
                        folder.string());
    return {};
}

Status room_for_sandbox_files(const std::filesystem::path& runtime_folder) {
    std::error_code ignored;
    std::filesystem::create_directories(runtime_folder, ignored);
    std::string trial = (runtime_folder / ".quarnel-mail-room-XXXXXX").string();
    Fd file(::mkstemp(trial.data()));
    if (!file.valid())
        return fail("the sandbox's files can't be made in " + runtime_folder.string() + ": " + os_error_text(errno));
    // The file systems a home lies on refuse the write itself when full:
    // no flush is needed to learn it, and none holds up the start.
    const Status written = write_all(file.get(), std::string(sandbox_files_bytes, '\0'));
    ::unlink(trial.c_str());
    if (!written)
        return fail("there is no room for the sandbox's files in " + runtime_folder.string() + ": " + written.error());
    return {};
}

Probe Probe::start(const ProbeSetup& setup) {
    Probe probe;
    if (::access(setup.bubblewrap.c_str(), X_OK) != 0) {
        probe.answer_ = fail(setup.bubblewrap + " (bubblewrap) is not installed");
        return probe;
    }
    if (::access(setup.dbus_proxy.c_str(), X_OK) != 0) {
        probe.answer_ = fail(setup.dbus_proxy + " is not installed");
        return probe;
    }
    // The namespaces the engine asks for; in a container that forbids them
    // this is where it shows.
    const std::vector<std::string> argv = {setup.bubblewrap, "--ro-bind", "/", "/", "--unshare-pid", "--unshare-ipc",
                                           "--unshare-uts", "--unshare-user-try", "--unshare-cgroup-try",
                                           "--die-with-parent", "/bin/true"};
    auto errors = Pipe::open();
    if (!errors) {
        probe.answer_ = fail("bubblewrap could not be started: " + errors.error());
        return probe;
    }
    const Fd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    process::Options options;
    options.stdout_fd = nothing.get();
    options.stderr_fd = errors->write_end.get();
    options.close_other_descriptors = true;
    auto pid = process::spawn(argv, options);
    if (!pid) {
        probe.answer_ = fail("bubblewrap could not be started: " + pid.error());
        return probe;
    }
    probe.pid_ = *pid;
    probe.errors_ = std::move(errors->read_end);
    probe.limit_ = setup.limit;
    probe.deadline_ = std::chrono::steady_clock::now() + setup.limit;
    return probe;
}

Probe::Probe(Probe&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), errors_(std::move(other.errors_)), deadline_(other.deadline_),
      limit_(other.limit_), answer_(std::move(other.answer_)) {}

// A probe that was never asked is still reaped.
Probe::~Probe() {
    if (pid_ != 0) (void)result();
}

Status Probe::result() {
    if (!answer_) answer_ = wait_for_answer();
    return *answer_;
}

Status Probe::wait_for_answer() {
    if (pid_ == 0) return fail("the sandbox probe did not run");
    const pid_t pid = std::exchange(pid_, 0);
    std::string errors;
    bool in_time = true;
    char buffer[512];
    while ((in_time = readable_before(errors_.get(), deadline_))) {
        const ssize_t got = ::read(errors_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (errors.size() < 4096) errors.append(buffer, static_cast<std::size_t>(got));
    }
    errors_.reset();
    if (in_time) {
        const Fd ended = exit_watch(pid);
        in_time = !ended.valid() || readable_before(ended.get(), deadline_);
    }
    if (!in_time) ::kill(pid, SIGKILL);
    const Result<int> status = process::wait(pid);
    if (!in_time)
        return fail("bubblewrap did not answer within " + std::to_string(limit_.count()) + " ms");
    if (status && process::succeeded(*status)) return {};
    return fail("bubblewrap cannot make a sandbox here: " + first_line(errors));
}

}  // namespace quarnel::rules::sandbox_probe
