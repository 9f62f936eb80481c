// Child processes: start a program found on PATH with chosen standard
// streams and extra environment, wait for it, read its result; or start one
// disowned, for nobody to wait for. Thread-safe; nothing here touches the
// parent's signal handlers or descriptors. A child starts with no signal
// blocked and SIGPIPE at its default, whatever the parent set for itself.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace quarnel::process {

struct Options {
    // Put in place of the child's standard input, output and error; -1 keeps
    // the parent's stream. The descriptors stay open in the parent.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Set in the child's environment on top of the parent's, or instead of
    // it when inherit_environment is false.
    std::map<std::string, std::string> environment;
    bool inherit_environment = true;
    // Left out of the parent's environment (unless `environment` sets them).
    std::vector<std::string> removed_environment;
    // The child leads a session of its own: no controlling terminal, and
    // apart from our process group.
    bool new_session = false;
    // The child leads a process group of its own in our session, so that it
    // and whatever it starts can be signalled together (kill(-pid, ...)).
    // A new session has one already.
    bool new_process_group = false;
    // Descriptors above standard error are closed in the child even where
    // they were opened without close-on-exec (as some libraries do).
    bool close_other_descriptors = false;
};

// Starts argv[0] (searched on PATH) with these arguments; the child's id, or
// the system's message when it could not be started.
Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options = {});

// Waits for the child to end; its raw wait status.
Result<int> wait(pid_t pid);

// True when a wait status says the program exited with status 0.
bool succeeded(int wait_status);

// Starts argv[0] as spawn does, but in a session of its own (whatever
// new_session says) and not as our child: a short-lived intermediate process
// ("setsid --fork") starts it and ends at once, so the program belongs to
// init and is never a zombie of ours. The program is looked up first; no
// error once it was found and the intermediate ended well, else the error
// number, for callers that word it themselves (os_error.hpp).
std::error_code spawn_disowned(const std::vector<std::string>& argv, const Options& options = {});

// spawn, then wait.
Result<int> run(const std::vector<std::string>& argv, const Options& options = {});

}  // namespace quarnel::process
