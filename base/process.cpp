#include "base/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/environment.hpp"

#include "base/os_error.hpp"

extern char** environ;

namespace quarnel::process {
namespace {

// Starts a program in a new session from a fork of its own and ends: the
// program's parent is then init.
constexpr std::string_view disowning_program = "/usr/bin/setsid";

// "NAME=value" texts: the parent's environment with the given names replaced
// and the removed ones left out.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (!changes.contains(name) && std::find(removed.begin(), removed.end(), name) == removed.end())
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<std::string> given_environment(const std::map<std::string, std::string>& entries) {
    std::vector<std::string> texts;
    for (const auto& [name, value] : entries) texts.push_back(name + "=" + value);
    return texts;
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// A program and how to start it, made ready in full before posix_spawnp so
// that starting allocates nothing.
class Launch {
public:
    Launch(const std::vector<std::string>& argv, const Options& options) : arguments_(pointers_to(argv)) {
        ::posix_spawn_file_actions_init(&actions_);
        put(options.stdin_fd, STDIN_FILENO);
        put(options.stdout_fd, STDOUT_FILENO);
        put(options.stderr_fd, STDERR_FILENO);
        if (options.close_other_descriptors) ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);

        ::posix_spawnattr_init(&attributes_);
        sigset_t none;
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t to_default;
        ::sigemptyset(&to_default);
        ::sigaddset(&to_default, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes_, &to_default);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (options.new_session) {
            flags |= POSIX_SPAWN_SETSID;
        } else if (options.new_process_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            ::posix_spawnattr_setpgroup(&attributes_, 0);
        }
        ::posix_spawnattr_setflags(&attributes_, flags);

        if (!options.inherit_environment) {
            environment_texts_ = given_environment(options.environment);
            environment_ = pointers_to(environment_texts_);
        } else if (!options.environment.empty() || !options.removed_environment.empty()) {
            environment_texts_ = child_environment(options.environment, options.removed_environment);
            environment_ = pointers_to(environment_texts_);
        }
    }
    ~Launch() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // 0 with the child's id, or the error number.
    int start(pid_t& pid) const {
        return ::posix_spawnp(&pid, arguments_.front(), &actions_, &attributes_, arguments_.data(),
                              environment_.empty() ? environ : environment_.data());
    }

private:
    void put(int fd, int target) {
        if (fd >= 0) ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
    }

    std::vector<char*> arguments_;
    std::vector<std::string> environment_texts_;
    std::vector<char*> environment_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Where name would be found as posix_spawnp finds it: on PATH unless it
// names a folder, the first regular file that may be executed. 0 with its
// path in found, else ENOENT, or EACCES for a file that may not be executed.
int find_program(const std::string& name, std::string& found) {
    if (name.empty()) return ENOENT;
    const auto usable = [&](const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ENOENT;
        if (::access(path.c_str(), X_OK) != 0) return EACCES;
        found = path;
        return 0;
    };
    if (name.find('/') != std::string::npos) return usable(name);
    std::string_view rest = environment::value("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    int error = ENOENT;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        const int tried = usable((folder.empty() ? std::string(".") : std::string(folder)) + "/" + name);
        if (tried == 0) return 0;
        if (tried == EACCES) error = EACCES;
        if (colon == std::string_view::npos) return error;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return os_error(EINVAL);
    const Launch launch(argv, options);
    pid_t pid = -1;
    if (const int error = launch.start(pid)) return os_error(error);
    return pid;
}

std::error_code spawn_disowned(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
    std::string program;
    if (const int error = find_program(argv[0], program)) return {error, std::generic_category()};
    // The intermediate is started like any child, with posix_spawn (no fork
    // of this multi-threaded process); it starts the program in a session of
    // its own and ends at once.
    std::vector<std::string> through{std::string(disowning_program), "--fork", "--", program};
    through.insert(through.end(), argv.begin() + 1, argv.end());
    Options intermediate_options = options;
    intermediate_options.new_session = false;
    intermediate_options.new_process_group = false;
    const Launch launch(through, intermediate_options);
    pid_t intermediate = -1;
    if (const int error = launch.start(intermediate)) return {error, std::generic_category()};
    const Result<int> status = wait(intermediate);
    if (!status || !succeeded(*status)) return std::make_error_code(std::errc::no_child_process);
    return {};
}

Result<int> wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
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
