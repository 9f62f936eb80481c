// The restart request: any thread may ask for it; the main thread ends the
// event loop, starts the program again and is the only one that exits.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel::rules {

// What a restart does outside itself; the window shell gives the real ones.
struct RestartActions {
    // Asks the event loop to end; called on any thread.
    std::function<void()> end_loop;
    // Starts program with the arguments; called on the main thread.
    std::function<void(const std::filesystem::path&, const std::vector<std::string>&)> start;
};

class Restart {
public:
    // program: the file to start again (the one the installer replaces);
    // arguments: this process's arguments without the program path.
    Restart(std::filesystem::path program, std::vector<std::string> arguments, RestartActions actions);

    // Main thread, right before the event loop runs.
    void loop_started();
    // Any thread: records the request and asks the loop to end. A request
    // that comes after finish() changes nothing; the installed program
    // starts next time.
    void request();
    // Main thread, after the loop has ended: starts the program again if a
    // restart was requested. Later requests are ignored.
    void finish();
    // Main thread, after a failed start: ends without restarting.
    void abandon();

private:
    std::mutex mutex_;
    bool loop_running_ = false;
    bool requested_ = false;
    bool finished_ = false;
    const std::filesystem::path program_;
    const std::vector<std::string> arguments_;
    const RestartActions actions_;
};

// The real start: program with the arguments in a session of its own;
// failures are not reported (the application is ending).
void start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace quarnel::rules
