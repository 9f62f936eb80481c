#include "rules/restart.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::rules {
namespace {

// Records what the restart asked of the loop and which programs it started.
struct Recorder {
    std::atomic<int> loop_ends{0};
    std::mutex mutex;
    std::vector<std::string> started;

    RestartActions actions() {
        return {.end_loop = [this] { ++loop_ends; },
                .start = [this](const std::filesystem::path& program, const std::vector<std::string>& arguments) {
                    std::lock_guard lock(mutex);
                    std::string line = program.string();
                    for (const auto& argument : arguments) line += "|" + argument;
                    started.push_back(line);
                }};
    }
};

TEST(Restart, RequestWhileTheLoopRunsEndsItAndTheMainThreadStartsTheProgramOnce) {
    Recorder recorder;
    Restart restart("/opt/Quarnel_Mail.AppImage", {"--alpha", "two words"}, recorder.actions());
    restart.loop_started();
    restart.request();
    restart.request();
    EXPECT_EQ(recorder.loop_ends, 2);
    EXPECT_TRUE(recorder.started.empty()) << "nothing starts before the loop has ended";
    restart.finish();
    EXPECT_EQ(recorder.started, (std::vector<std::string>{"/opt/Quarnel_Mail.AppImage|--alpha|two words"}));
}

TEST(Restart, EndWithoutARequestStartsNothing) {
    Recorder recorder;
    Restart restart("/opt/app", {}, recorder.actions());
    restart.loop_started();
    restart.finish();
    EXPECT_TRUE(recorder.started.empty());
}

TEST(Restart, RequestBetweenTheLoopsEndAndFinishStillRestarts) {
    Recorder recorder;
    Restart restart("/opt/app", {}, recorder.actions());
    restart.request();  // the loop is not running: nothing to end
    EXPECT_EQ(recorder.loop_ends, 0);
    restart.finish();
    EXPECT_EQ(recorder.started, (std::vector<std::string>{"/opt/app"}));
}

TEST(Restart, LateRequestFromAWorkerAfterTheMainThreadFinishedIsNotRecorded) {
    Recorder recorder;
    auto restart = std::make_shared<Restart>("/opt/app", std::vector<std::string>{}, recorder.actions());
    restart->loop_started();
    restart->finish();
    // The worker holds its own share, as the application handle does.
    std::thread worker([shared = restart] { shared->request(); });
    worker.join();
    EXPECT_EQ(recorder.loop_ends, 0);
    // Had the late request been recorded, ending once more would start the
    // program now.
    restart->finish();
    EXPECT_TRUE(recorder.started.empty());
}

TEST(Restart, AbandonedStartIgnoresRequests) {
    Recorder recorder;
    Restart restart("/opt/app", {}, recorder.actions());
    restart.loop_started();
    restart.abandon();
    restart.request();
    restart.finish();
    EXPECT_EQ(recorder.loop_ends, 0);
    EXPECT_TRUE(recorder.started.empty());
}

}  // namespace
}  // namespace quarnel::rules
