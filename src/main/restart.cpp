/*
 * Lets a restart be requested at one moment and carried out once the event loop is over. request
 * notes the wish and ends a running loop, finish then starts the program, and abandon closes the
 * matter without starting it. mutex_ guards the flags, and after finish or abandon further
 * requests are ignored.
 */
#include "main/restart.hpp"

#include <spawn.h>

extern char** environ;

namespace quarnel::shell {

Restart::Restart(std::filesystem::path program, std::vector<std::string> arguments, RestartActions actions)
    : program_(std::move(program)), arguments_(std::move(arguments)), actions_(std::move(actions)) {}

void Restart::loop_started() {
    std::lock_guard lock(mutex_);
    loop_running_ = true;
}

void Restart::request() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    requested_ = true;
    // The loop ends on its own thread; nothing of the application is touched here.
    if (loop_running_) actions_.end_loop();
}

void Restart::finish() {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        loop_running_ = false;
        finished_ = true;
        start = requested_;
    }
    // Called after the lock is released, so a slow start does not hold up a thread that calls
    // request meanwhile.
    if (start) actions_.start(program_, arguments_);
}

void Restart::abandon() {
    std::lock_guard lock(mutex_);
    loop_running_ = false;
    finished_ = true;
}

void start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    if (program.empty()) return;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    (void)posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
}

}  // namespace quarnel::shell
