#include "main/thread_start.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quarnel {
namespace {

using namespace std::chrono_literals;

TEST(ThreadStart, RunsTheJob) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(threads::start_detached([done] { done->store(true); }));
    for (int i = 0; i < 200 && !done->load(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done->load());
}

std::size_t address_space_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// No room for another thread's stack: an error text, not std::terminate.
TEST(ThreadStart, FailureIsAnErrorText) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{address_space_bytes() + (1u << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        // A stack freed earlier may be reused once; threads that never end
        // use it up.
        for (int attempt = 0; attempt < 16; ++attempt) {
            Status started = threads::start_detached([] { pause(); });
            if (!started) _exit(started.error().rfind("no thread could be started: ", 0) == 0 ? 0 : 1);
        }
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarnel
