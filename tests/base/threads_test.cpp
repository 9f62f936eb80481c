#include "base/threads.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace quarnel {
namespace {

using namespace std::chrono_literals;

TEST(Threads, RunsTheJob) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(threads::start([done] { done->store(true); }));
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
TEST(Threads, FailureIsAnErrorText) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{address_space_bytes() + (1u << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        // A stack freed earlier may be reused once; threads that never end
        // use it up.
        for (int attempt = 0; attempt < 16; ++attempt) {
            Status started = threads::start([] { pause(); });
            if (!started) _exit(started.error().rfind("no thread could be started: ", 0) == 0 ? 0 : 1);
        }
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// stop_all() is final for the process, so each case runs in a child: it
// wakes sleepers at once, joins the threads that end within the grace,
// starts nothing afterwards, and reports a thread that doesn't end.
TEST(Threads, StopAllWakesSleepersAndJoinsEveryThread) {
    enum Outcome { as_expected = 0, wrong = 1 };
    struct Case {
        const char* name;
        std::function<void()> job;
        bool want_all_joined;
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        {"a thread sleeping for an hour", [] { threads::sleep_for(std::chrono::hours(1)); }, true, 2s},
        {"a thread that checks stopping()",
         [] {
             while (!threads::stopping()) std::this_thread::sleep_for(10ms);
         },
         true, 2s},
        // A thread that waits for something else is left to the process's end.
        {"a thread that never ends", [] { pause(); }, false, 3s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto ended = std::make_shared<std::atomic<bool>>(false);
            auto running = std::make_shared<std::promise<void>>();
            std::future<void> started = running->get_future();
            if (!threads::start([ended, running, job = c.job] {
                    running->set_value();
                    job();
                    ended->store(true);
                }))
                _exit(wrong);
            if (started.wait_for(5s) != std::future_status::ready) _exit(wrong);
            const auto start = std::chrono::steady_clock::now();
            const bool joined = threads::stop_all(1s);
            const bool in_time = std::chrono::steady_clock::now() - start < c.within;
            const bool refused = !threads::start([] {}).ok();
            const bool asleep_now = !threads::sleep_for(1h);
            const bool ok = joined == c.want_all_joined && in_time && refused && asleep_now &&
                            ended->load() == c.want_all_joined;
            _exit(ok ? as_expected : wrong);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), as_expected);
    }
}

}  // namespace
}  // namespace quarnel
