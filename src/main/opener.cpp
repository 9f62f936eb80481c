/*
 * Hands an address to the desktop by starting the first launcher program that can be executed.
 * open_outside drops an address that may not leave the app, launcher_programs picks the candidates
 * by platform, and launch tries them in order. An attempt turns a Program into an Invocation,
 * forks twice so the program is not our child, and learns through a close-on-exec pipe whether
 * exec worked. Success therefore means that a program was started, not that it opened the address;
 * its exit status is not looked at.
 */
#include "main/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "links/places.hpp"

extern char** environ;

namespace quarnel::opener {
namespace {

// The Windows side opens the address with its shell: a file of that literal
// name when one exists, otherwise as a URL or program name.
constexpr std::string_view windows_address_variable = "QUARNEL_OPEN_ADDRESS";
// The script text is constant and takes the address from the environment, so quotes, $ or ; in an
// address are not parsed as PowerShell code.
constexpr std::string_view windows_open_script =
    "$a = $env:QUARNEL_OPEN_ADDRESS; "
    "if (Test-Path -LiteralPath $a) { Invoke-Item -LiteralPath $a } else { Start-Process $a }";

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

bool mentions_microsoft(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("microsoft") != std::string::npos;
}

std::string os_error_text(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

// Everything the child needs is built before forking, so that between fork
// and exec it only calls async-signal-safe functions.
struct Invocation {
    // argv and envp point into these strings, even into short ones stored inside the string
    // object. Moving an Invocation keeps the vectors' buffers and thus the pointers; a copy would
    // still point at the original's texts.
    std::vector<std::string> argument_texts;
    std::vector<std::string> environment_texts;  // empty: inherit ours
    std::vector<char*> argv;
    std::vector<char*> envp;

    char* const* environment() const { return envp.empty() ? environ : envp.data(); }
};

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Copies our environment with variable set to address, dropping an old entry of that name so there
// is just one. WSLENV names the variables that WSL passes on to Windows programs, so the name is
// appended there: WSLENV=FOO becomes WSLENV=FOO:QUARNEL_OPEN_ADDRESS, and an unset or empty one
// becomes WSLENV=QUARNEL_OPEN_ADDRESS.
std::vector<std::string> environment_with(std::string_view variable, std::string_view address) {
    const std::string assignment = std::string(variable) + "=";
    std::string wslenv;
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("WSLENV="))
            wslenv = text.substr(7);
        else if (!text.starts_with(assignment))
            entries.emplace_back(text);
    }
    entries.push_back(assignment + std::string(address));
    entries.push_back("WSLENV=" + (wslenv.empty() ? "" : wslenv + ":") + std::string(variable));
    return entries;
}

Invocation invocation_for(const Program& program, std::string_view address) {
    Invocation call;
    call.argument_texts.push_back(program.name);
    call.argument_texts.insert(call.argument_texts.end(), program.arguments.begin(),
                               program.arguments.end());
    if (program.address_variable.empty())
        call.argument_texts.emplace_back(address);
    else
        call.environment_texts = environment_with(program.address_variable, address);
    // Taken only now that the texts are complete: a later push_back could reallocate the vector
    // and leave the pointers dangling.
    call.argv = pointers_to(call.argument_texts);
    if (!call.environment_texts.empty()) call.envp = pointers_to(call.environment_texts);
    return call;
}

void report_error(int report_fd, int error) {
    if (::write(report_fd, &error, sizeof error) < 0) {
        // Nothing more can be done from here; the parent then sees success.
    }
}

[[noreturn]] void run_program(const Invocation& call, int report_fd) {
    // The pipe must not end up on one of the standard descriptors below.
    report_fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int target = 0; target <= 2 && null_fd >= 0; ++target) ::dup2(null_fd, target);
    // If /dev/null landed on 0, 1 or 2 because that one was closed, it is itself a target and has
    // to stay open.
    if (null_fd > 2) ::close(null_fd);
    // Our own descriptors and signal settings are none of the program's business.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Exec keeps the signal mask and ignored signals, so without these resets the program could
    // start with signals blocked or SIGPIPE ignored.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(call.argv[0], call.argv.data(), call.environment());
    // Reached only when exec failed. The close-on-exec mark left report_fd open until now, so the
    // errno can still be sent.
    report_error(report_fd, errno);
    ::_exit(127);
}

// The intermediate process: a session of its own, then the program as its
// child, then gone, so the program is handed to init and is not ours.
[[noreturn]] void run_intermediate(const Invocation& call, int report_fd) {
    ::setsid();
    const pid_t pid = ::fork();
    if (pid == 0) run_program(call, report_fd);
    if (pid < 0) report_error(report_fd, errno);
    ::_exit(0);
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// 0 once the program has been executed (the pipe closed on exec), else the
// errno of the failed start.
int start_error(int read_fd) {
    int error = 0;
    std::size_t got = 0;
    // With a four-byte int, a missing program sends ENOENT, 2, as four bytes and yields 2; a pipe
    // closed after zero bytes yields 0.
    while (got < sizeof error) {
        const ssize_t n = ::read(read_fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof error ? error : 0;
}

Status start_detached(const Invocation& call) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return fail(os_error_text(errno));
    if (pid == 0) run_intermediate(call, write_end.get());
    // Our copy of the write end must go first: while it is open, the read below would not see the
    // end of the pipe and would block after a successful exec.
    write_end.reset();
    const int error = start_error(read_end.get());
    reap(pid);
    if (error != 0) return fail(os_error_text(error));
    return {};
}

void write_line(const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool running_under_wsl(const KernelSigns& signs) {
    const bool microsoft = mentions_microsoft(signs.osrelease) || mentions_microsoft(signs.version);
    // A container on a WSL kernel still shows Microsoft in the kernel texts but counts as plain
    // Linux, so powershell.exe is not tried there.
    const bool container = signs.dockerenv || signs.cgroup.find("docker") != std::string::npos;
    return microsoft && !container;
}

bool running_under_wsl() {
    return running_under_wsl({read_file("/proc/sys/kernel/osrelease"), read_file("/proc/version"),
                              ::access("/.dockerenv", F_OK) == 0, read_file("/proc/self/cgroup")});
}

std::vector<Program> launcher_programs(Platform platform) {
    std::vector<Program> programs;
    if (platform == Platform::wsl)
        programs.push_back({"powershell.exe",
                            {"-NoProfile", "-NonInteractive", "-Command", std::string(windows_open_script)},
                            std::string(windows_address_variable)});
    programs.push_back({"xdg-open", {}, {}});
    programs.push_back({"gio", {"open"}, {}});
    programs.push_back({"gnome-open", {}, {}});
    programs.push_back({"kde-open", {"--"}, {}});
    return programs;
}

std::vector<Program> launcher_programs() {
    return launcher_programs(running_under_wsl() ? Platform::wsl : Platform::linux_desktop);
}

Status launch(std::string_view address, const std::vector<Program>& programs) {
    // Returned as it is when programs is empty; otherwise the result is that of the first start
    // that worked or the last that failed.
    Status outcome = fail("no opener program to start");
    for (const Program& program : programs) {
        outcome = start_detached(invocation_for(program, address));
        if (outcome) return outcome;
    }
    return outcome;
}

void open_outside(const url::Url& address) {
    if (!links::may_leave_app(address)) return;
    const Status started = launch(address.href(), launcher_programs());
    if (started) return;
    // Logs never carry the user name and password of an address.
    write_line("[links] could not open " + address.href_without_credentials() + ": " +
               started.error() + "\n");
}

}  // namespace quarnel::opener
