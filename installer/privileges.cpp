#include "privileges.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string_view>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "sealed_file.hpp"
#include "installer/package.hpp"

namespace quarnel::installer::privileges {
namespace {

constexpr const char* install_failed_error = "Failed to install package";
// pkexec's statuses when it ran nothing: the user dismissed its dialog, or
// it could not get an authorisation (or is not set up).
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorised = 127;
// What a command's standard error may add to a message.
constexpr std::size_t errors_kept = 64 * 1024;

// Quotes a text for sh.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The helper program sudo runs to ask for the password (SUDO_ASKPASS):
// zenity, else kdialog; its standard output is the password.
std::string askpass_script() {
    return "#!/bin/sh\n"
           "if command -v zenity >/dev/null 2>&1; then\n"
           "    zenity --password " + shell_quoted("--title=Authentication Required") + " " +
           shell_quoted(std::string("--text=") + password_prompt) + " && exit 0\n"
           "fi\n"
           "command -v kdialog >/dev/null 2>&1 || exit 1\n"
           "exec kdialog --password " + shell_quoted(password_prompt) + "\n";
}

// How a way of running the command ended; no value: it could not be started.
struct Ended {
    int wait_status = 0;
    std::string errors;  // the start of its standard error
};

// Runs argv with its standard error read into memory (up to errors_kept).
Result<std::optional<Ended>> run_reading_errors(const std::vector<std::string>& argv, process::Options options) {
    auto pipe = Pipe::open();
    if (!pipe) return std::move(pipe).take_error();
    options.stderr_fd = pipe->write_end.get();
    auto started = process::spawn(argv, options);
    pipe->write_end.reset();
    if (!started) return std::optional<Ended>{};
    Ended ended;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe->read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::size_t room = errors_kept - std::min(errors_kept, ended.errors.size());
        ended.errors.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    auto waited = process::wait(*started);
    if (!waited) return std::move(waited).take_error();
    ended.wait_status = *waited;
    return std::optional<Ended>{std::move(ended)};
}

bool exited_with(const Ended& ended, int status) {
    return WIFEXITED(ended.wait_status) && WEXITSTATUS(ended.wait_status) == status;
}

// sudo's own complaints (a wrong or missing password, no rights) begin with
// "sudo: "; the command's failure doesn't.
bool sudo_refused(const Ended& ended) {
    return ended.errors.starts_with("sudo: ") || ended.errors.find("\nsudo: ") != std::string::npos;
}

std::vector<std::string> prefixed(std::vector<std::string> argv, const std::vector<std::string>& command) {
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// What pkexec came to: success, an end of the installation, or nullopt to
// try the next way.
std::optional<Status> through_pkexec(const std::vector<std::string>& command) {
    auto ran = run_reading_errors(prefixed({"pkexec"}, command), {});
    if (!ran) return Status(std::move(ran).take_error());
    if (!ran->has_value()) return std::nullopt;  // no pkexec
    const Ended& ended = **ran;
    if (process::succeeded(ended.wait_status)) return Status{};
    if (exited_with(ended, pkexec_dismissed)) return Status(fail(ErrorKind::cancelled, std::string(installation_cancelled)));
    if (exited_with(ended, pkexec_not_authorised)) return std::nullopt;
    return Status(fail(command_failed_text(command.front(), ended.wait_status, ended.errors)));
}

// sudo -A with the dialog as its password helper. The command reads end of
// file on its standard input, whatever sudo was given.
std::optional<Status> through_sudo_with_dialog(const std::vector<std::string>& command) {
    const std::string script = askpass_script();
    const std::span text(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    auto helper = sealed_file::make("quarnel-askpass", text, sealed_file::Use::program);
    if (!helper) return std::nullopt;
    Fd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nothing.valid()) return Status(last_os_error());
    process::Options options;
    options.stdin_fd = nothing.get();
    options.environment["SUDO_ASKPASS"] = sealed_file::path_of(*helper);
    auto ran = run_reading_errors(prefixed({"sudo", "-A"}, command), options);
    if (!ran) return Status(std::move(ran).take_error());
    if (!ran->has_value()) return std::nullopt;
    const Ended& ended = **ran;
    if (process::succeeded(ended.wait_status)) return Status{};
    if (sudo_refused(ended)) return std::nullopt;
    return Status(fail(command_failed_text(command.front(), ended.wait_status, ended.errors)));
}

}  // namespace

std::string command_failed_text(std::string_view program, int wait_status, std::string_view errors) {
    std::string text = std::string(program) + " could not install the update (";
    if (WIFSIGNALED(wait_status)) {
        text += "ended by signal " + std::to_string(WTERMSIG(wait_status)) + ")";
    } else {
        text += "exit status " + std::to_string(WEXITSTATUS(wait_status)) + ")";
    }
    const std::string_view said = text::trim_white_space(errors);
    if (!said.empty()) text += ": " + text::bounded(said);
    return text;
}

Status run_as_root(const std::vector<std::string>& command) {
    if (auto ended = through_pkexec(command)) return *std::move(ended);
    if (auto ended = through_sudo_with_dialog(command)) return *std::move(ended);
    auto plain = process::run(prefixed({"sudo"}, command));
    if (!plain) return std::move(plain).take_error();
    if (!process::succeeded(*plain)) return fail(install_failed_error);
    return {};
}

}  // namespace quarnel::installer::privileges
