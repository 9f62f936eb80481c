#include "rules/opener.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace quarnel::rules::opener {
namespace {

namespace fs = std::filesystem;
using quarnel::testing::TempFolder;

links::Url parsed(std::string_view text) {
    Result<links::Url> address = links::parse(text);
    EXPECT_TRUE(address.ok()) << text;
    return address.ok() ? *address : *links::parse("about:blank");
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c != separator) {
            part += c;
            continue;
        }
        parts.push_back(part);
        part.clear();
    }
    return parts;
}

// What a stand-in opener saw: its arguments, and where it ran.
struct Record {
    std::vector<std::string> arguments;
    std::vector<std::string> standard_streams;  // targets of fds 0, 1, 2
    std::string session;
    std::string address_variable;  // QUARNEL_OPEN_ADDRESS
    std::string wslenv;
    std::string activation_token;  // XDG_ACTIVATION_TOKEN
    std::string startup_id;        // DESKTOP_STARTUP_ID
};

// Stand-in desktop programs on a PATH of their own; each writes down what it
// was started with.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        ::setenv("PATH", bin_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_path_)
            ::setenv("PATH", saved_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

    void install(const std::string& name, mode_t mode = 0755) {
        const fs::path record = records_ / name;
        // Only shell built-ins and absolute paths: PATH holds the stand-ins alone.
        bin_.write(name, "#!/bin/sh\n"
                         "info='" + record.string() + ".info'\n"
                         "streams=$(/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                         "printf '%s\\n' \"$streams\" > \"$info\"\n"
                         "read -r stat < /proc/$$/stat\n"
                         "printf '%s\\n' \"$stat\" >> \"$info\"\n"
                         "printf '%s\\n' \"$QUARNEL_OPEN_ADDRESS\" \"$WSLENV\" >> \"$info\"\n"
                         "printf '%s\\n' \"$XDG_ACTIVATION_TOKEN\" \"$DESKTOP_STARTUP_ID\" >> \"$info\"\n"
                         "printf '%s\\0' \"$@\" > '" + record.string() + ".part'\n"
                         "/bin/mv '" + record.string() + ".part' '" + record.string() + ".args'\n");
        ::chmod((bin_ / name).c_str(), mode);
    }

    bool started(const std::string& name) const { return fs::exists(records_ / (name + ".args")); }

    // Waits for the stand-in, which runs detached, to have written its record.
    std::optional<Record> record_of(const std::string& name) const {
        const fs::path args = records_ / (name + ".args");
        for (int i = 0; i < 1000 && !fs::exists(args); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(args)) return std::nullopt;
        const std::vector<std::string> info = split(read_file(records_ / (name + ".info")), '\n');
        if (info.size() != 8) return std::nullopt;
        const std::vector<std::string> stat = split(info[3] + " ", ' ');
        return Record{split(read_file(args), '\0'), {info[0], info[1], info[2]},
                      stat.size() > 5 ? stat[5] : "", info[4], info[5], info[6], info[7]};
    }

    bool nothing_started() const { return fs::is_empty(records_.path()); }

    TempFolder bin_;
    TempFolder records_;
    std::optional<std::string> saved_path_;
};

const std::vector<Program> desktop = launcher_programs(Platform::linux_desktop);

TEST(LauncherTable, ListsTheDesktopOpenersInOrder) {
    struct Row {
        std::string name;
        std::vector<std::string> arguments;
    };
    const Row want[] = {{"xdg-open", {}}, {"gio", {"open"}}, {"gnome-open", {}}, {"kde-open", {"--"}}};
    const std::vector<Program> wsl = launcher_programs(Platform::wsl);
    ASSERT_EQ(desktop.size(), 4u);
    ASSERT_EQ(wsl.size(), 5u);
    EXPECT_EQ(wsl[0].name, "powershell.exe");
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(desktop[i].name, want[i].name);
        EXPECT_EQ(desktop[i].arguments, want[i].arguments);
        EXPECT_TRUE(desktop[i].address_variable.empty());
        EXPECT_EQ(wsl[i + 1].name, want[i].name);
    }
}

TEST(LauncherTable, RecognisesWslOutsideContainers) {
    struct Case {
        const char* name;
        KernelSigns signs;
        bool want;
    };
    const Case cases[] = {
        {"WSL 2 release", {"5.15.90.1-microsoft-standard-WSL2\n", "", false, ""}, true},
        {"WSL 1 version text", {"4.4.0-19041-Microsoft", "Linux version 4.4.0-19041-Microsoft", false, ""}, true},
        {"ordinary kernel", {"6.1.0-13-amd64", "Linux version 6.1.0-13-amd64 (debian-kernel)", false, ""}, false},
        // A container on a WSL kernel has no Windows side of its own to hand to.
        {"docker marker file", {"5.15.90.1-microsoft-standard-WSL2", "", true, ""}, false},
        {"docker cgroup", {"5.15.90.1-microsoft-standard-WSL2", "", false, "0::/docker/4f2a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(running_under_wsl(c.signs), c.want);
    }
}

TEST_F(Launcher, XdgOpenGetsTheAddressAsItsOnlyArgumentDetached) {
    install("xdg-open");
    install("gio");
    ASSERT_TRUE(launch("https://x.example/inbox", desktop).ok());
    // Not our child: no zombie and nothing left to reap, even while it runs.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const std::optional<Record> record = record_of("xdg-open");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{"https://x.example/inbox"});
    EXPECT_EQ(record->standard_streams, (std::vector<std::string>(3, "/dev/null")));
    EXPECT_NE(record->session, std::to_string(::getsid(0)));
    EXPECT_FALSE(started("gio"));
}

// The token the desktop gave for this start travels in the variable of the
// session; the tokens the program was started with, spent, never do.
TEST_F(Launcher, TheActivationTokenReachesTheOpenerInItsVariable) {
    struct Case {
        const char* name;
        ActivationToken token;
        std::string want_activation, want_startup_id;
    };
    const Case cases[] = {
        {"wayland", {"XDG_ACTIVATION_TOKEN", "token-1"}, "token-1", ""},
        {"x11", {"DESKTOP_STARTUP_ID", "quarnel-mail-7_TIME42"}, "", "quarnel-mail-7_TIME42"},
        {"none given", {"XDG_ACTIVATION_TOKEN", ""}, "", ""},
    };
    ::setenv("XDG_ACTIVATION_TOKEN", "spent", 1);
    ::setenv("DESKTOP_STARTUP_ID", "spent", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(records_.path())) fs::remove(entry.path());
        install("xdg-open");
        open_outside(parsed("https://x.example/"), c.token);
        const std::optional<Record> record = record_of("xdg-open");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->activation_token, c.want_activation);
        EXPECT_EQ(record->startup_id, c.want_startup_id);
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

TEST_F(Launcher, FallsBackToGioOpenWithoutAMessage) {
    install("gio");
    ::testing::internal::CaptureStderr();
    open_outside(parsed("https://x.example/"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::optional<Record> record = record_of("gio");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, (std::vector<std::string>{"open", "https://x.example/"}));
}

TEST_F(Launcher, FailsWithTheErrorOfTheLastProgramTried) {
    struct Case {
        const char* name;
        const char* not_executable;  // installed without execute permission
        const char* want;
    };
    const Case cases[] = {
        {"none installed", nullptr, "No such file or directory (os error 2)"},
        {"first unusable, later ones missing", "xdg-open", "No such file or directory (os error 2)"},
        {"last unusable", "kde-open", "Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(bin_.path())) fs::remove(entry.path());
        if (c.not_executable) install(c.not_executable, 0644);
        const Status outcome = launch("https://x.example/", desktop);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.want);
    }
    EXPECT_TRUE(nothing_started());
}

TEST_F(Launcher, WritesOneLinePerAddressNoProgramTook) {
    ::testing::internal::CaptureStderr();
    open_outside(parsed("https://x.example/a"));
    open_outside(parsed("mailto:someone@x.example"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[links] could not open https://x.example/a: No such file or directory (os error 2)\n"
              "[links] could not open mailto:someone@x.example: No such file or directory (os error 2)\n");
}

// The kernel takes no longer argument: every program would fail alike, and
// the last one's "No such file or directory" told the wrong story. The line
// quotes the address to its bound.
TEST_F(Launcher, AnAddressTooLongForTheOpenerIsSaidSoAndStartsNothing) {
    install("xdg-open");
    const struct Case {
        std::size_t length;
        bool fits;
    } cases[] = {{1 << 20, false}, {longest_address + 1, false}, {longest_address, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string address = "https://x.example/" + std::string(c.length - 18, 'a');
        ::testing::internal::CaptureStderr();
        open_outside(parsed(address));
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.fits) {
            EXPECT_EQ(said, "");
            const std::optional<Record> record = record_of("xdg-open");
            ASSERT_TRUE(record);
            EXPECT_EQ(record->arguments, std::vector<std::string>{address});
            continue;
        }
        EXPECT_TRUE(nothing_started());
        EXPECT_EQ(said, "[links] could not open https://x.example/" + std::string(400 - 18, 'a') +
                            "\u2026: the address is too long for the desktop's opener (" + std::to_string(c.length) +
                            " bytes, at most 131071)\n");
    }
}

TEST_F(Launcher, OtherSchemesStartNothingAndWriteNothing) {
    install("xdg-open");
    ::testing::internal::CaptureStderr();
    for (const char* address : {"ftp://x.example/f", "file:///etc/passwd", "about:blank",
                                "data:text/plain,hi", "sms:+4912345", "javascript:alert(1)"})
        open_outside(parsed(address));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(nothing_started());
}

TEST_F(Launcher, UpperCaseSchemeIsHandedOverNormalised) {
    install("xdg-open");
    open_outside(parsed("HTTPS://X.EXAMPLE/Path"));
    const std::optional<Record> record = record_of("xdg-open");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{"https://x.example/Path"});
}

TEST_F(Launcher, CredentialsAreHandedOverButNeverLogged) {
    const links::Url address = parsed("https://user:secret@x.example/inbox");
    ::testing::internal::CaptureStderr();
    open_outside(address);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[links] could not open https://x.example/inbox: No such file or directory (os error 2)\n");
    install("xdg-open");
    open_outside(address);
    const std::optional<Record> record = record_of("xdg-open");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{"https://user:secret@x.example/inbox"});
}

TEST_F(Launcher, ShellCharactersReachTheProgramVerbatim) {
    install("xdg-open");
    const fs::path marker = records_ / "pwned";
    const std::string address = "https://x.example/$(touch " + marker.string() + ");`id`|&<>*'\"\n x";
    ASSERT_TRUE(launch(address, desktop).ok());
    const std::optional<Record> record = record_of("xdg-open");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{address});
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Launcher, WslRowPassesTheAddressInTheEnvironment) {
    install("powershell.exe");
    const std::optional<std::string> saved = std::getenv("WSLENV") ? std::optional<std::string>(std::getenv("WSLENV"))
                                                                   : std::nullopt;
    ::setenv("WSLENV", "FOO/p", 1);
    const Status outcome = launch("https://x.example/$x", launcher_programs(Platform::wsl));
    saved ? ::setenv("WSLENV", saved->c_str(), 1) : ::unsetenv("WSLENV");
    ASSERT_TRUE(outcome.ok());
    const std::optional<Record> record = record_of("powershell.exe");
    ASSERT_TRUE(record);
    ASSERT_EQ(record->arguments.size(), 4u);
    EXPECT_EQ(record->arguments[0], "-NoProfile");
    EXPECT_EQ(record->arguments[1], "-NonInteractive");
    EXPECT_EQ(record->arguments[2], "-Command");
    EXPECT_NE(record->arguments[3].find("$env:QUARNEL_OPEN_ADDRESS"), std::string::npos);
    EXPECT_EQ(record->address_variable, "https://x.example/$x");
    EXPECT_EQ(record->wslenv, "FOO/p:QUARNEL_OPEN_ADDRESS");
    EXPECT_FALSE(started("xdg-open"));
}

}  // namespace
}  // namespace quarnel::rules::opener
