/*
 * Starts a child through posix_spawnp and collects its wait status. spawn prepares the descriptor
 * moves, the argument pointers and, if variables change, a new environment, all of which must live
 * until the call returns. The id it gives must then go to wait, or the ended child stays behind as
 * a zombie; run does both steps.
 */
#include "base/process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/os_error.hpp"

extern char** environ;

namespace quarnel::process {
namespace {

// Owns the list of descriptor moves. Copying is off, since two owners would destroy the same list.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void put(int fd, int target) {
        if (fd >= 0) ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// "NAME=value" texts: the parent's environment with the given names replaced.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // An entry without "=" gives npos here, so the whole entry counts as its name.
        const std::string name(text.substr(0, text.find('=')));
        if (!changes.contains(name)) entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers borrow from texts, which must outlive them and stay unchanged. The closing null
// pointer marks the end of the array for the system call.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return os_error(EINVAL);
    FileActions actions;
    actions.put(options.stdin_fd, STDIN_FILENO);
    actions.put(options.stdout_fd, STDOUT_FILENO);
    actions.put(options.stderr_fd, STDERR_FILENO);
    const std::vector<char*> arguments = pointers_to(argv);
    // Declared outside the block because the pointers refer to these texts until the child has
    // been started.
    std::vector<std::string> environment_texts;
    std::vector<char*> environment;
    if (!options.environment.empty()) {
        environment_texts = child_environment(options.environment);
        environment = pointers_to(environment_texts);
    }
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, arguments.front(), actions.get(), nullptr, arguments.data(),
                                     environment.empty() ? environ : environment.data());
    // posix_spawnp returns its error code instead of setting errno.
    if (error != 0) return os_error(error);
    return pid;
}

Result<int> wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so that case tries again.
        if (errno != EINTR) return last_os_error();
    }
    return status;
}

bool succeeded(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

Result<int> run(const std::vector<std::string>& argv, const Options& options) {
    auto pid = spawn(argv, options);
    if (!pid) return std::move(pid).take_error();
    return wait(*pid);
}

}  // namespace quarnel::process
