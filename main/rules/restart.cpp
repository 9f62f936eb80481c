#include "rules/restart.hpp"

#include "base/process.hpp"

namespace quarnel::rules {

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
    if (start) actions_.start(program_, arguments_);
}

void Restart::abandon() {
    std::lock_guard lock(mutex_);
    loop_running_ = false;
    finished_ = true;
}

void start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    if (program.empty()) return;
    // Always the file itself: a bare name is not looked up on PATH.
    const std::filesystem::path file = program.has_parent_path() ? program : "." / program;
    std::vector<std::string> argv{file.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process::Options options;
    options.new_session = true;
    (void)process::spawn(argv, options);
}

}  // namespace quarnel::rules
