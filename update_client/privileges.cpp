#include "update_client/privileges.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <span>
#include <string_view>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "update_client/sealed_file.hpp"

namespace quarnel::update_client::privileges {
namespace {

constexpr const char* kInstallFailed = "Failed to install package";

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

bool ran_successfully(const Result<int>& status) { return status && process::succeeded(*status); }

// sudo -A with the dialog as its password helper. The command reads end of
// file on its standard input, whatever sudo was given.
Result<int> run_with_askpass(const std::vector<std::string>& command) {
    const std::string script = askpass_script();
    const std::span text(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    auto helper = sealed_file::make("quarnel-askpass", text, sealed_file::Use::program);
    if (!helper) return std::move(helper).take_error();
    Fd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nothing.valid()) return last_os_error();
    std::vector<std::string> argv{"sudo", "-A"};
    argv.insert(argv.end(), command.begin(), command.end());
    process::Options options;
    options.stdin_fd = nothing.get();
    options.environment["SUDO_ASKPASS"] = sealed_file::path_of(*helper);
    return process::run(argv, options);
}

}  // namespace

Status run_as_root(const std::vector<std::string>& command) {
    std::vector<std::string> pkexec{"pkexec"};
    pkexec.insert(pkexec.end(), command.begin(), command.end());
    if (ran_successfully(process::run(pkexec))) return {};

    if (ran_successfully(run_with_askpass(command))) return {};

    std::vector<std::string> sudo{"sudo"};
    sudo.insert(sudo.end(), command.begin(), command.end());
    auto plain = process::run(sudo);
    if (!plain) return std::move(plain).take_error();
    if (!process::succeeded(*plain)) return fail(kInstallFailed);
    return {};
}

}  // namespace quarnel::update_client::privileges
