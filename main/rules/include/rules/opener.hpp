// Handing addresses to the desktop: the launcher that starts the desktop's
// opener programs, detached, for the schemes that may leave the app
// (links::outside_schemes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "links/url.hpp"

namespace quarnel::rules::opener {

struct Program {
    std::string name;
    std::vector<std::string> arguments;  // before the address
    // When set, the address travels in this environment variable (added to
    // WSLENV) instead of as the last argument.
    std::string address_variable;
};

// The launcher table for this machine (the WSL row only under WSL).
std::vector<Program> launcher_programs();
bool running_under_wsl();
// The same decision from what the machine shows: a kernel text mentioning
// "microsoft" (any case), outside a container.
struct KernelSigns {
    std::string osrelease;  // /proc/sys/kernel/osrelease
    std::string version;    // /proc/version
    bool dockerenv = false; // /.dockerenv exists
    std::string cgroup;     // /proc/self/cgroup
};
bool running_under_wsl(const KernelSigns& signs);
// The launcher table with or without the WSL row.
enum class Platform { linux_desktop, wsl };
std::vector<Program> launcher_programs(Platform platform);

// The longest address a program can be given: the kernel's bound on one
// argument or environment string (MAX_ARG_STRLEN, 32 pages of 4 KiB, with
// its terminating NUL).
inline constexpr std::size_t longest_address = 32 * 4096 - 1;

// The desktop session's leave for the program that is started to come to the
// front: XDG_ACTIVATION_TOKEN under Wayland, DESKTOP_STARTUP_ID under X11.
// Nothing is passed on when either part is empty; neither variable is ever
// passed on from the program's own environment.
struct ActivationToken {
    std::string variable;
    std::string value;
};

// Starts the first program that can be executed, detached (new session,
// null standard streams, not our child); the address is one argv element,
// the token one variable of the program's environment.
// Error: the last program's start error, e.g. "No such file or directory
// (os error 2)"; for an address longer than longest_address, that it is too
// long for the desktop's opener (no program is tried).
Status launch(std::string_view address, const std::vector<Program>& programs, const ActivationToken& token = {});

// Hands the address to the desktop when links::may_leave_app allows it; on failure
// writes "[links] could not open {}: {}" to standard error, the address as
// text::for_log quotes it.
void open_outside(const links::Url& address, const ActivationToken& token = {});

}  // namespace quarnel::rules::opener
