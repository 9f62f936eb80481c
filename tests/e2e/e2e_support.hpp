// End-to-end test support: runs the real program under an X server of the
// test's own, with its own home, data and download folders, a local mail
// server and stand-in desktop programs on PATH.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/process.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

using quarnel::test::wait_until;

// True when the condition holds all through the duration, false as soon as
// it fails: where a test shows that something does not happen within a time
// the program itself sets.
inline bool holds_for(const std::function<bool()>& condition, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (!condition()) return false;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quarnel-e2e-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A child process with its output in files; killed when dropped.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& out, const fs::path& err) {
        const quarnel::Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const quarnel::Fd output(::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        const quarnel::Fd errors(::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!input.valid() || !output.valid() || !errors.valid())
            throw std::runtime_error("cannot open the streams for " + argv[0]);
        quarnel::process::Options options;
        options.stdin_fd = input.get();
        options.stdout_fd = output.get();
        options.stderr_fd = errors.get();
        options.environment = env;
        options.inherit_environment = false;
        options.new_process_group = true;
        auto pid = quarnel::process::spawn(argv, options);
        if (!pid) throw std::runtime_error("cannot start " + argv[0] + ": " + pid.error());
        pid_ = *pid;
    }
    ~Process() { kill_group(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds limit) {
        if (status_) return *status_;
        int raw = 0;
        const bool ended = wait_until([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, limit);
        if (!ended) return -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return *status_;
    }

    void kill_group() {
        if (status_) return;
        ::kill(-pid_, SIGTERM);
        if (wait_exit(3s) < 0) {
            ::kill(-pid_, SIGKILL);
            wait_exit(3s);
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

inline std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return env;
}

// A stand-in desktop program that appends its arguments (one per line, then
// a line "--") to <record folder>/<name>.
inline void write_recording_program(const fs::path& bin, const std::string& name, const fs::path& records) {
    write_file(bin / name,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + (records / name).string() + "'\n"
               "echo -- >> '" + (records / name).string() + "'\n",
               fs::perms::owner_all);
}

// The program's full path as the shell would find it on PATH; empty when
// it isn't there.
inline std::string program_on_path(const std::string& name) {
    std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// An X server (Xvfb) of this test process's own, started on first use and
// made the process's DISPLAY, so that tests run side by side without sharing
// focus, pointer or windows. It goes with the process (and with the process's
// death: a crashed test leaves no server behind).
class PrivateDisplay {
public:
    // The display's name (":N"), or an empty text with the reason in `why`.
    static const std::string& start(std::string& why) {
        static PrivateDisplay display;
        why = display.why_;
        return display.name_;
    }

private:
    PrivateDisplay() {
        const std::string server = program_on_path("Xvfb");
        if (server.empty()) {
            why_ = "Xvfb is not installed: scripts/deps test installs it";
            return;
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            why_ = "no pipe for Xvfb";
            return;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(ready[1], 3);  // dup2 clears close-on-exec on the copy
            const int quiet = ::open("/dev/null", O_RDWR);
            ::dup2(quiet, 0);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            // -noreset: a server that resets whenever its last client goes
            // refuses a window that connects during the reset.
            ::execl(server.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        const quarnel::Fd answer(ready[0]);
        if (pid_ < 0) {
            why_ = "cannot fork for Xvfb";
            return;
        }
        std::string number;
        pollfd wait{answer.get(), POLLIN, 0};
        char c = 0;
        while (::poll(&wait, 1, 15000) == 1 && ::read(answer.get(), &c, 1) == 1 && c != '\n') number += c;
        if (number.empty() || c != '\n') {
            why_ = "Xvfb did not start";
            return;
        }
        name_ = ":" + number;
        ::setenv("DISPLAY", name_.c_str(), 1);
        ::unsetenv("XAUTHORITY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~PrivateDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid_ = -1;
    std::string name_;
    std::string why_;
};

// Runs xdotool with the given arguments; returns its standard output.
inline std::string xdotool(const std::string& arguments) {
    std::string command = "xdotool " + arguments + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    return output;
}

// The status fields of /proc/PID/status ("PPid", "NSpid", ...), or an empty
// text when the process is gone.
inline std::string process_status(pid_t pid, const std::string& field) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return {};
}

// Processes below root (children, grandchildren, ...) whose command name is
// comm (the kernel keeps its first 15 bytes).
inline std::vector<pid_t> descendants_named(pid_t root, const std::string& comm) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const std::string ppid = process_status(pid, "PPid");
        if (ppid.empty()) continue;
        parent[pid] = std::stoi(ppid);
        std::string command = read_file(entry.path() / "comm");
        if (!command.empty() && command.back() == '\n') command.pop_back();
        names[pid] = command;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, command] : names) {
        if (command != comm.substr(0, 15)) continue;
        for (pid_t up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0)
            if (up == root) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

// Sends the window the close request a window manager's close button sends.
inline void ask_window_to_close(const std::string& window) {
    const std::string command = QUARNEL_PYTHON " " QUARNEL_E2E_DIR "/close_window.py " + window;
    [[maybe_unused]] int status = std::system(command.c_str());
}

// Lets go of every key the X server still holds down. A key press into a
// window that closes on it (Ctrl+W, Ctrl+Q) can end xdotool before the keys
// go up; the server, which no longer resets between programs, then repeats
// them into the next program's window.
inline void release_held_keys() {
    const std::string command = QUARNEL_PYTHON " " QUARNEL_E2E_DIR "/release_keys.py";
    [[maybe_unused]] int status = std::system(command.c_str());
}

}  // namespace e2e
