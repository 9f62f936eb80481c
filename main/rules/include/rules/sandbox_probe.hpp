// Whether the web process can run in bubblewrap here: the tools are present
// and a sandbox of the same kind starts within a time limit. Started before
// the toolkit is set up, so that the few milliseconds it takes overlap with
// that; a probe that hangs costs at most the limit and means no sandbox.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace quarnel::rules::sandbox_probe {

struct ProbeSetup {
    // The engine starts these by their installed paths.
    std::string bubblewrap = "/usr/bin/bwrap";
    std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
    std::chrono::milliseconds limit{2000};
};

// The engine binds folders below the user's base folders into the sandbox
// (fonts below the data folder, sound and font settings below the cache
// and configuration folders, its D-Bus proxy's sockets in the runtime
// folder). Below a path that is not a folder bubblewrap refuses to start
// and the engine aborts, so then there is no sandbox. Error: the first such
// path, for the "[sandbox]" line.
Status base_folders_allow(const std::vector<std::filesystem::path>& base_folders);

// The engine writes the sandbox's launch files (bubblewrap's info, the D-Bus
// proxy's sockets) into the runtime folder; on a full disk bubblewrap fails
// there and the engine waits for the web process for ever. Error: that a
// few KiB can't be written there, and why.
Status room_for_sandbox_files(const std::filesystem::path& runtime_folder);

class Probe {
public:
    static Probe start(const ProbeSetup& setup = {});
    Probe(Probe&& other) noexcept;
    Probe& operator=(Probe&&) = delete;
    ~Probe();
    // Waits for the answer, until the limit at most. Error: why not, for one
    // line on standard error.
    Status result();

private:
    Probe() = default;
    Status wait_for_answer();

    pid_t pid_ = 0;
    Fd errors_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds limit_{0};
    std::optional<Status> answer_;
};

}  // namespace quarnel::rules::sandbox_probe
