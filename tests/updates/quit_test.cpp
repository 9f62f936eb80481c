// Quitting while update work runs: threads::stop_all() must end the checker
// and a check in the middle of a transfer within a second or two, so that
// the program's static objects are destroyed with no thread left using
// them. Each case ends its own process (stop_all is final), in a child that
// returns through exit() and so runs every static destructor; the
// sanitizer build reports any use after destruction there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/threads.hpp"
#include "fake_app.hpp"
#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"
#include "support/wait.hpp"
#include "updates/updates.hpp"

namespace quarnel::updates {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;

constexpr const char* manifest_path = "/api/updates/quarnel-mail/linux/x86_64/0.1.0-build.9";

class QuitTest : public ::testing::Test {
protected:
    // Well-formed and of the configured key, so that the package download
    // starts; no package matches it.
    std::string placeholder_signature() {
        const auto placeholder = service_.folder() / "placeholder-package";
        std::ofstream(placeholder) << "placeholder";
        return keys_.sign(placeholder, "timestamp:1\tversion:0.2.0");
    }

    test::TestServer service_;
    test::MinisignKeys keys_{service_.folder()};
};

using test::wait_until;

TEST_F(QuitTest, StopAllEndsEveryCheckWithinTwoSeconds) {
    const nlohmann::json release = {
        {"version", "0.2.0"}, {"url", service_.base_url() + "/package"}, {"signature", placeholder_signature()}};
    enum Outcome { stopped = 0, never_asked = 1, not_stopped = 2, too_slow = 3 };
    struct Case {
        const char* name;
        nlohmann::json routes;
        std::chrono::seconds first_delay;
        bool requested;          // a check on a thread of its own, as the page asks
        const char* wait_for;    // the request that shows the check is under way
    };
    const Case cases[] = {
        {"checker asleep before its first check", {}, 30s, false, nullptr},
        {"automatic check receiving a slow manifest",
         {{manifest_path, {{"body", std::string(100000, ' ')}, {"trickle", 1100}}}}, 0s, false, manifest_path},
        {"requested check receiving a slow package",
         {{manifest_path, {{"body", release.dump()}}}, {"/package", {{"fill", 1000000}, {"trickle", 1100}}}}, 30s,
         true, "/package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.set_routes(c.routes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("APPIMAGE", "/opt/quarnel/Quarnel_Mail.AppImage", 1);
            ::setenv("QUARNEL_UPDATES_URL", service_.base_url().c_str(), 1);
            ::setenv("SSL_CERT_FILE", service_.ca_file().c_str(), 1);
            auto fake_app = std::make_shared<FakeApp>();
            fake_app->settings.current_version = *semver::parse("0.1.0-build.9");
            fake_app->settings.executable_path = "/opt/quarnel/Quarnel_Mail.AppImage";
            fake_app->settings.public_key = keys_.public_key_base64();
            fake_app->settings.package_kind = installer::PackageKind::appimage;
            AppHandle app = fake_app;
            const CheckerSchedule schedule{c.first_delay, 1h, [](std::chrono::seconds pause) {
                                               return threads::sleep_for(pause);
                                           }};
            start_with(app, schedule, real_steps());
            if (c.requested && !threads::start([app] { check(app, true); })) std::exit(not_stopped);
            if (c.wait_for != nullptr && !wait_until([&] {
                    for (const auto& request : service_.requests())
                        if (request["path"].get<std::string>().starts_with(c.wait_for)) return true;
                    return false;
                }, 20s, 20ms)) {
                std::exit(never_asked);
            }
            const auto start = std::chrono::steady_clock::now();
            const bool joined = threads::stop_all(5s);
            const bool in_time = std::chrono::steady_clock::now() - start < 2s;
            fake_app->forget_dialogs();
            // exit(), not _exit(): static objects are destroyed now.
            std::exit(!joined ? not_stopped : !in_time ? too_slow : stopped);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), stopped);
    }
}

}  // namespace
}  // namespace quarnel::updates
