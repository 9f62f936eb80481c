#include "rules/opener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "base/diagnostics.hpp"
#include "base/environment.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/small_file.hpp"
#include "base/text.hpp"
#include "links/places.hpp"

namespace quarnel::rules::opener {
namespace {

// The Windows side opens the address with its shell: a file of that literal
// name when one exists, otherwise as a URL or program name.
constexpr std::string_view windows_address_variable = "QUARNEL_OPEN_ADDRESS";
constexpr std::string_view windows_open_script =
    "$a = $env:QUARNEL_OPEN_ADDRESS; "
    "if (Test-Path -LiteralPath $a) { Invoke-Item -LiteralPath $a } else { Start-Process $a }";

// A kernel text, or nothing when it can't be read.
std::string read_file(const char* path) {
    auto text = small_file::read(path);
    return text && *text ? std::move(**text) : std::string();
}

bool mentions_microsoft(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(text::ascii_lower(c)); });
    return text.find("microsoft") != std::string::npos;
}

// The address is the last argument, unless the program takes it from an
// environment variable.
std::vector<std::string> command_line(const Program& program, std::string_view address) {
    std::vector<std::string> argv{program.name};
    argv.insert(argv.end(), program.arguments.begin(), program.arguments.end());
    if (program.address_variable.empty()) argv.emplace_back(address);
    return argv;
}

// WSLENV names the variable, so that it crosses over to the Windows side.
std::map<std::string, std::string> environment_for(const Program& program, std::string_view address,
                                                   const ActivationToken& token) {
    std::map<std::string, std::string> env;
    if (!token.variable.empty() && !token.value.empty()) env[token.variable] = token.value;
    if (program.address_variable.empty()) return env;
    const auto wslenv = environment::value("WSLENV");
    const std::string earlier = (wslenv && !wslenv->empty()) ? std::string(*wslenv) + ":" : "";
    env[program.address_variable] = std::string(address);
    env["WSLENV"] = earlier + program.address_variable;
    return env;
}

// Disowned: a session of its own, null standard streams, none of our
// descriptors, and not our child.
Status start_opener(const Program& program, std::string_view address, const ActivationToken& token) {
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    process::Options options;
    options.stdin_fd = options.stdout_fd = options.stderr_fd = null.get();
    options.environment = environment_for(program, address, token);
    // A token the program itself was started with is spent.
    options.removed_environment = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};
    options.new_session = true;
    options.close_other_descriptors = true;
    if (const std::error_code error = process::spawn_disowned(command_line(program, address), options))
        return fail(numbered_os_error_text(error.value()));
    return {};
}

}  // namespace

bool running_under_wsl(const KernelSigns& signs) {
    const bool microsoft = mentions_microsoft(signs.osrelease) || mentions_microsoft(signs.version);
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

Status launch(std::string_view address, const std::vector<Program>& programs, const ActivationToken& token) {
    // Every program would fail alike ("Argument list too long"), and the
    // last one's error would rather say it isn't installed.
    if (address.size() > longest_address)
        return fail("the address is too long for the desktop's opener (" + std::to_string(address.size()) +
                    " bytes, at most " + std::to_string(longest_address) + ")");
    Status outcome = fail("no opener program to start");
    for (const Program& program : programs) {
        outcome = start_opener(program, address, token);
        if (outcome) return outcome;
    }
    return outcome;
}

void open_outside(const links::Url& address, const ActivationToken& token) {
    if (!links::may_leave_app(address)) return;
    const Status started = launch(address.href(), launcher_programs(), token);
    if (started) return;
    // Logs never carry the user name and password of an address.
    diagnostics::write_line("links",
                            "could not open " + text::for_log(address.href_without_credentials()) + ": " + started.error());
}

}  // namespace quarnel::rules::opener
