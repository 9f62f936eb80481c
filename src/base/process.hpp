// Child processes: start a program found on PATH with chosen standard
// streams and extra environment, wait for it, read its result. Thread-safe;
// nothing here touches signal handlers or the parent's descriptors.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quarnel::process {

struct Options {
    // Put in place of the child's standard input, output and error; -1 keeps
    // the parent's stream. The descriptors stay open in the parent.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Set in the child's environment on top of (or instead of) the parent's.
    std::map<std::string, std::string> environment;
};

// Starts argv[0] (searched on PATH) with these arguments; the child's id, or
// the system's message when it could not be started.
Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options = {});

// Waits for the child to end; its raw wait status.
Result<int> wait(pid_t pid);

// True when a wait status says the program exited with status 0.
bool succeeded(int wait_status);

// spawn, then wait.
Result<int> run(const std::vector<std::string>& argv, const Options& options = {});

}  // namespace quarnel::process
