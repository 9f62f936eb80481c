// The web engine's context: site data and cookies in the per-user data
// folder, the local asset origin, the web-process sandbox and spell checking.
#pragma once

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "main/app_context.hpp"

namespace quarnel::shell {

// The application's folder in the user's XDG data home (~/.local/share):
// site data, cookies, the zoom level.
std::optional<std::filesystem::path> data_folder(const AppContext& context);

// Whether the web process can run in bubblewrap here: the tools are present
// and a sandbox of the same kind starts. Started before the toolkit is set
// up, so that the few milliseconds it takes overlap with that.
class SandboxProbe {
public:
    static SandboxProbe start();
    SandboxProbe(SandboxProbe&& other) noexcept;
    SandboxProbe& operator=(SandboxProbe&&) = delete;
    ~SandboxProbe();
    // Waits for the answer. Error: why not, for one line on standard error.
    Status result();

private:
    SandboxProbe() = default;
    pid_t pid_ = 0;
    Fd errors_;
    std::optional<Status> answer_;
};

// A new context, with the web process in a sandbox when the probe's answer
// allows it; policy (the start page's Content-Security-Policy) must outlive
// the context.
WebKitWebContext* make_web_context(const AppContext& context, const std::string* policy, Status sandbox);

// Turns spell checking on in the languages of the user's locale; without a
// dictionary for any of them it stays off. Returns the languages in use.
std::string enable_spell_checking(WebKitWebContext* web_context);

}  // namespace quarnel::shell
