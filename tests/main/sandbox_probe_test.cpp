#include "rules/sandbox_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace quarnel::rules::sandbox_probe {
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

// The engine binds folders below the base folders: one that lies below a
// path that is no folder means no sandbox, named in the line.
TEST(SandboxFolders, ABaseFolderBelowSomethingElseThanAFolderMeansNoSandbox) {
    testing::TempFolder home;
    home.write("cache", "a plain file");
    fs::create_directories(home / "share");
    fs::create_symlink(home / "loop", home / "loop");
    const struct Case {
        std::vector<fs::path> folders;
        std::string said;  // empty: allowed
    } cases[] = {
        {{home / "share", home / "missing" / "config"}, ""},  // missing folders are made
        {{home / "share", home / "cache"}, (home / "cache").string() + " is not a folder, and the sandbox needs "
                                               "folders below " + (home / "cache").string()},
        {{home / "cache" / "below"}, (home / "cache").string() + " is not a folder"},
        {{home / "loop"}, (home / "loop").string() + " is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const Status allowed = base_folders_allow(c.folders);
        ASSERT_EQ(allowed.ok(), c.said.empty()) << allowed.error();
        if (!allowed) {
            EXPECT_EQ(allowed.error().rfind(c.said, 0), 0u) << allowed.error();
        }
    }
}

TEST(SandboxFolders, TheRuntimeFolderMustTakeTheLaunchFiles) {
    testing::TempFolder runtime;
    runtime.write("file", "a plain file");
    EXPECT_TRUE(room_for_sandbox_files(runtime.path()).ok());
    EXPECT_TRUE(room_for_sandbox_files(runtime / "made" / "when" / "missing").ok());
    EXPECT_TRUE(fs::is_empty(runtime / "made" / "when" / "missing")) << "the trial file is gone";
    const Status below_a_file = room_for_sandbox_files(runtime / "file" / "below");
    ASSERT_FALSE(below_a_file.ok());
    EXPECT_EQ(below_a_file.error(), "the sandbox's files can't be made in " + (runtime / "file" / "below").string() +
                                        ": Not a directory");
}

}  // namespace
}  // namespace quarnel::rules::sandbox_probe
