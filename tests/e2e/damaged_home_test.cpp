// A home folder in a state the program didn't make: the program says what
// is wrong and runs, or ends cleanly; it never aborts, never hangs at start
// and leaves no process behind.
#include <dirent.h>
#include <sys/stat.h>

#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

class DamagedHome : public AppFixture {
protected:
    // Processes (of any parent) whose command line names this test's
    // folder: what the program started and left.
    std::vector<std::string> processes_of_this_test() const {
        std::vector<std::string> found;
        const std::string folder = home().string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string line = read_file(entry.path() / "cmdline");
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (line.find(folder) != std::string::npos) found.push_back(pid + ": " + line);
        }
        return found;
    }
};

// Each once aborted the start (the sandbox's bubblewrap can't bind folders
// below a path that is no folder) or hung it (a pipe read on the UI thread).
TEST_F(DamagedHome, TheProgramSaysWhatIsWrongRunsAndEndsCleanly) {
    const struct Case {
        const char* name;
        std::function<void(const fs::path& home)> damage;
        std::string said;
    } cases[] = {
        {"the cache folder a plain file", [](const fs::path& home) { write_file(home / ".cache", "a file"); },
         "[sandbox] the web process runs without a sandbox: " + (home() / ".cache").string() + " is not a folder"},
        {"the data folder a plain file",
         [](const fs::path& home) { write_file(home / ".local" / "share", "a file"); },
         "[sandbox] the web process runs without a sandbox: " + (home() / ".local/share").string() + " is not a folder"},
        {"the cache folder a symbolic link loop",
         [](const fs::path& home) { fs::create_symlink(home / ".cache", home / ".cache"); },
         "[sandbox] the web process runs without a sandbox: " + (home() / ".cache").string() + " is not a folder"},
        {"the configuration folder a plain file",
         [](const fs::path& home) {
             fs::remove_all(home / ".config");
             write_file(home / ".config", "a file");
         },
         "[sandbox] the web process runs without a sandbox: " + (home() / ".config").string() + " is not a folder"},
        {"the download setting a pipe nobody writes to",
         [](const fs::path& home) {
             fs::remove(home / ".config" / "user-dirs.dirs");
             ASSERT_EQ(::mkfifo((home / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
         },
         "[quarnel-mail] the download folder setting is not read: " + (home() / ".config/user-dirs.dirs").string() +
             " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home() / ".cache");
        fs::remove_all(home() / ".local");
        fs::remove_all(home() / ".config");
        write_file(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        fs::remove(app_errors());
        c.damage(home());
        start_on_page("");
        EXPECT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + page_base() + "\n")) << errors();
        EXPECT_TRUE(wait_for_error_line(c.said, 1s)) << errors();
        press(focused_window(), "ctrl+q");
        EXPECT_EQ(app().wait_exit(10s), 0) << errors();
        EXPECT_TRUE(wait_until([&] { return processes_of_this_test().empty(); }, 5s))
            << testing::PrintToString(processes_of_this_test());
        stop_app();
    }
}

// The toolkit reads these at start, waiting on a pipe for good: the
// program says so and ends before it starts the toolkit.
TEST_F(DamagedHome, APipeWhereTheToolkitReadsAtStartEndsTheStartWithWhatToDo) {
    const fs::path cases[] = {home() / ".config" / "gtk-3.0" / "settings.ini", home() / ".Xdefaults"};
    for (const fs::path& file : cases) {
        SCOPED_TRACE(file);
        fs::create_directories(file.parent_path());
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        fs::remove(app_errors());
        start_on_page("");
        EXPECT_EQ(app().wait_exit(10s), 101) << errors();
        EXPECT_TRUE(wait_for_error_line("Quarnel Mail could not start: " + file.string() +
                                        " is not a regular file, and the toolkit would wait on it or read it "
                                        "without end at start: move it away, and start the program again\n", 1s))
            << errors();
        EXPECT_TRUE(wait_until([&] { return processes_of_this_test().empty(); }, 5s))
            << testing::PrintToString(processes_of_this_test());
        stop_app();
        fs::remove(file);
    }
}

// A home on a file system with no room left (a tmpfs of 200 KiB, filled,
// in a mount namespace that ends with the program): the start hung with a
// bubblewrap that could not write its launch file, or aborted.
TEST_F(DamagedHome, AFullHomeNeitherHangsNorLeavesAProcessBehind) {
    auto env = app_environment(page_base());
    const std::string script =
        "mount -t tmpfs -o size=200k tmpfs \"$0\" && mkdir -p \"$0/.config\" \"$0/Downloads\" && "
        "cat /dev/zero > \"$0/filler\" 2>/dev/null; exec \"$@\"";
    start_program("/usr/bin/unshare", env,
                  {::geteuid() == 0 ? "-m" : "-rm", "--propagation", "private", "sh", "-c", script, home().string(),
                   QUARNEL_APP_BINARY});
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + page_base() + "\n")) << errors();
    EXPECT_TRUE(wait_for_error_line("[sandbox] the web process runs without a sandbox: there is no room for the "
                                    "sandbox's files in " + (home() / ".cache").string() + ": No space left on device\n",
                                    1s)) << errors();
    press(focused_window(), "ctrl+q");
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
    EXPECT_TRUE(wait_until([&] { return processes_of_this_test().empty(); }, 5s))
        << testing::PrintToString(processes_of_this_test());
}

}  // namespace
}  // namespace e2e
