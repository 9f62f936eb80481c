// Child processes: standard streams and environment as asked, a clean
// signal state, the system's message when a program can't start, the wait
// status; detached programs that are nobody's child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"

namespace quarnel {
namespace {

std::string read_all(Fd& fd) {
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

TEST(Process, RunsWithTheGivenOutputAndEnvironment) {
    auto out = Pipe::open();
    ASSERT_TRUE(out.ok()) << out.error();
    process::Options options;
    options.stdout_fd = out->write_end.get();
    options.environment["QUARNEL_PROCESS_TEST"] = "given value";
    ::setenv("QUARNEL_PROCESS_REMOVED", "inherited", 1);
    options.removed_environment = {"QUARNEL_PROCESS_REMOVED"};
    auto pid = process::spawn({"sh", "-c", "printf '%s|%s|%s' \"$QUARNEL_PROCESS_TEST\" \"${QUARNEL_PROCESS_REMOVED-none}\" \"$1\"; exit 3",
                               "sh", "a b"},
                              options);
    ::unsetenv("QUARNEL_PROCESS_REMOVED");
    ASSERT_TRUE(pid.ok()) << pid.error();
    out->write_end.reset();
    EXPECT_EQ(read_all(out->read_end), "given value|none|a b");
    auto status = process::wait(*pid);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_FALSE(process::succeeded(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
    EXPECT_EQ(std::getenv("QUARNEL_PROCESS_TEST"), nullptr);
}

TEST(Process, ResultsAndErrors) {
    auto ok = process::run({"true"});
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_TRUE(process::succeeded(*ok));
    auto missing = process::run({"quarnel-no-such-program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
    EXPECT_EQ(process::run({}).error(), std::strerror(EINVAL));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(Process, ChildrenStartWithNoSignalBlockedAndSigpipeAtItsDefault) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
    const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    auto out = Pipe::open();
    ASSERT_TRUE(out.ok()) << out.error();
    process::Options options;
    options.stdout_fd = out->write_end.get();
    auto pid = process::spawn({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, options);
    ::signal(SIGPIPE, old_pipe);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(pid.ok()) << pid.error();
    out->write_end.reset();
    const std::vector<std::string> lines = lines_of(read_all(out->read_end));
    ASSERT_TRUE(process::wait(*pid).ok());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
    const unsigned long long ignored = std::stoull(lines[1].substr(lines[1].find('\t') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << lines[1];
}

// The process group and session fields of a child's /proc/<pid>/stat line.
struct GroupAndSession {
    std::string group;
    std::string session;
};
GroupAndSession group_and_session_of(const std::string& stat_line) {
    std::istringstream stat(stat_line);
    std::string field;
    for (int i = 0; i < 4; ++i) stat >> field;  // pid (comm) state ppid
    GroupAndSession found;
    stat >> found.group >> found.session;
    return found;
}

TEST(Process, ChildInANewProcessGroupLeadsItInOurSession) {
    for (const bool new_group : {false, true}) {
        SCOPED_TRACE(new_group ? "new process group" : "our process group");
        auto out = Pipe::open();
        ASSERT_TRUE(out.ok()) << out.error();
        process::Options options;
        options.stdout_fd = out->write_end.get();
        options.new_process_group = new_group;
        auto pid = process::spawn({"sh", "-c", "read -r stat < /proc/$$/stat; echo \"$stat\""}, options);
        ASSERT_TRUE(pid.ok()) << pid.error();
        out->write_end.reset();
        const GroupAndSession found = group_and_session_of(read_all(out->read_end));
        ASSERT_TRUE(process::wait(*pid).ok());
        EXPECT_EQ(found.group, std::to_string(new_group ? *pid : ::getpgrp()));
        EXPECT_EQ(found.session, std::to_string(::getsid(0)));
    }
}

TEST(Process, EnvironmentNotInheritedIsTheGivenOneAlone) {
    ASSERT_EQ(::setenv("QUARNEL_PROCESS_PARENT", "parent", 1), 0);
    auto out = Pipe::open();
    ASSERT_TRUE(out.ok()) << out.error();
    process::Options options;
    options.stdout_fd = out->write_end.get();
    options.inherit_environment = false;
    options.environment["QUARNEL_PROCESS_ONLY"] = "given";
    auto pid = process::spawn({"env"}, options);
    ::unsetenv("QUARNEL_PROCESS_PARENT");
    ASSERT_TRUE(pid.ok()) << pid.error();
    out->write_end.reset();
    EXPECT_EQ(read_all(out->read_end), "QUARNEL_PROCESS_ONLY=given\n");
    ASSERT_TRUE(process::wait(*pid).ok());
}

TEST(Process, DisownedProgramLeadsASessionWithOnlyItsStreamsAndIsNotOurChild) {
    auto out = Pipe::open();
    ASSERT_TRUE(out.ok()) << out.error();
    // A descriptor opened without close-on-exec, as a careless library would.
    const Fd leaked(::dup(out->read_end.get()));
    process::Options options;
    options.stdout_fd = out->write_end.get();
    options.new_session = true;
    options.close_other_descriptors = true;
    const std::error_code error = process::spawn_disowned(
        {"sh", "-c", "echo $$; read -r stat < /proc/$$/stat; echo \"$stat\"; ls /proc/$$/fd", "sh"}, options);
    ASSERT_FALSE(error) << error.message();
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    out->write_end.reset();
    const std::vector<std::string> lines = lines_of(read_all(out->read_end));
    ASSERT_GE(lines.size(), 2u);
    std::istringstream stat(lines[1]);
    std::string field;
    for (int i = 0; i < 6; ++i) stat >> field;  // pid (comm) state ppid pgrp session
    EXPECT_EQ(field, lines[0]);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(Process, DisownedStartErrorsCarryTheErrorNumber) {
    char folder[] = "/tmp/quarnel-process-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string plain_file = std::string(folder) + "/not-a-program";
    ASSERT_TRUE(write_all(Fd(::open(plain_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).get(), "#!/bin/sh\n"));
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::errc want;
    };
    const Case cases[] = {
        {"not on PATH", {"quarnel-no-such-program"}, std::errc::no_such_file_or_directory},
        {"no such file", {std::string(folder) + "/absent"}, std::errc::no_such_file_or_directory},
        {"a folder", {folder}, std::errc::no_such_file_or_directory},
        {"not executable", {plain_file}, std::errc::permission_denied},
        {"nothing to start", {}, std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(process::spawn_disowned(c.argv), c.want);
    }
    ::unlink(plain_file.c_str());
    ::rmdir(folder);
    EXPECT_EQ(numbered_os_error_text(ENOENT), std::string(std::strerror(ENOENT)) + " (os error 2)");
}

TEST(Fd, ClosesOnceAndMovesOwnership) {
    auto pipe = Pipe::open();
    ASSERT_TRUE(pipe.ok());
    const int raw = pipe->read_end.get();
    Fd moved = std::move(pipe->read_end);
    EXPECT_FALSE(pipe->read_end.valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(moved.close_checked().ok());
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(Fd, WriteAllWritesMoreThanAPipeHoldsAndNamesItsError) {
    auto pipe = Pipe::open();
    ASSERT_TRUE(pipe.ok());
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 131 % 251);
    std::string read_back;
    std::thread reader([&] { read_back = read_all(pipe->read_end); });
    const Status written = write_all(pipe->write_end.get(), text);
    pipe->write_end.reset();
    reader.join();
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(read_back, text);
    EXPECT_EQ(write_all(pipe->write_end.get(), "x").error(), std::strerror(EBADF));
}

}  // namespace
}  // namespace quarnel
