// Child processes: standard streams and environment as asked, the system's
// message when a program can't start, and the wait status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <string>

#include "base/fd.hpp"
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
    auto pid = process::spawn({"sh", "-c", "printf '%s|%s' \"$QUARNEL_PROCESS_TEST\" \"$1\"; exit 3", "sh", "a b"},
                              options);
    ASSERT_TRUE(pid.ok()) << pid.error();
    out->write_end.reset();
    EXPECT_EQ(read_all(out->read_end), "given value|a b");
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

}  // namespace
}  // namespace quarnel
