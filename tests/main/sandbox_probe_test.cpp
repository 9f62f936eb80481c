#include "main/sandbox_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "temp_folder.hpp"

namespace quarnel::sandbox {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stand-ins for bubblewrap: shell scripts that answer as the real one would
// on a machine that allows a sandbox, forbids one, or hangs.
class SandboxProbe : public ::testing::Test {
protected:
    ProbeSetup setup_with(const std::string& script) {
        folder_.write("bwrap", "#!/bin/sh\n" + script + "\n");
        fs::permissions(folder_ / "bwrap", fs::perms::owner_all);
        folder_.write("xdg-dbus-proxy", "#!/bin/sh\n");
        fs::permissions(folder_ / "xdg-dbus-proxy", fs::perms::owner_all);
        return ProbeSetup{(folder_ / "bwrap").string(), (folder_ / "xdg-dbus-proxy").string(), 300ms};
    }

    testing::TempFolder folder_;
};

TEST_F(SandboxProbe, AnswersWithinItsLimit) {
    struct Case {
        const char* name;
        std::string script;
        std::string want_error;  // empty: a sandbox can be made
    };
    const Case cases[] = {
        {"sandbox starts", "exit 0", ""},
        {"namespaces forbidden", "echo 'bwrap: No permissions to create new namespace' >&2\necho more >&2\nexit 1",
         "bubblewrap cannot make a sandbox here: bwrap: No permissions to create new namespace"},
        {"fails silently", "exit 1", "bubblewrap cannot make a sandbox here: no reason given"},
        // A hung probe means no sandbox, and start-up goes on.
        {"hangs", "exec sleep 30", "bubblewrap did not answer within 300 ms"},
        {"hangs after closing its errors", "exec 2>&-\nexec sleep 30", "bubblewrap did not answer within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = std::chrono::steady_clock::now();
        Probe probe = Probe::start(setup_with(c.script));
        const Status answer = probe.result();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        if (c.want_error.empty()) {
            EXPECT_TRUE(answer.ok()) << answer.error();
        } else {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), c.want_error);
        }
    }
}

// What bubblewrap says is outside text: the line is cut to 200 characters,
// the last of them here a two-byte one, which stays whole.
TEST_F(SandboxProbe, LongErrorLineIsCutOnACharacterBoundary) {
    const std::string before(199, 'a');
    const std::string script = "printf '%s\\303\\251%s\\n' '" + before + "' '" + std::string(100, 'b') + "' >&2\nexit 1";
    Probe probe = Probe::start(setup_with(script));
    const Status answer = probe.result();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "bubblewrap cannot make a sandbox here: " + before + "\xC3\xA9\xE2\x80\xA6");
}

TEST_F(SandboxProbe, MissingToolsAreNamed) {
    ProbeSetup setup = setup_with("exit 0");
    ProbeSetup no_bubblewrap = setup;
    no_bubblewrap.bubblewrap = (folder_ / "absent-bwrap").string();
    EXPECT_EQ(Probe::start(no_bubblewrap).result().error(),
              no_bubblewrap.bubblewrap + " (bubblewrap) is not installed");
    ProbeSetup no_proxy = setup;
    no_proxy.dbus_proxy = (folder_ / "absent-proxy").string();
    EXPECT_EQ(Probe::start(no_proxy).result().error(), no_proxy.dbus_proxy + " is not installed");
}

}  // namespace
}  // namespace quarnel::sandbox
