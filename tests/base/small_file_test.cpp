// The one reader of small files at start and on the UI thread: only a
// regular file is read, without waiting, and only up to its bound.
#include "base/small_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace quarnel::small_file {
namespace {

namespace fs = std::filesystem;

TEST(SmallFile, ReadsOnlyASmallRegularFileAndNeverWaits) {
    std::string pattern = (fs::temp_directory_path() / "quarnel-small-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const fs::path file = folder / "settings";
    const struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<std::string> want;  // nullopt: an error, or no file when error is empty
        const char* error = "";
    } cases[] = {
        {"no file", [] {}, std::nullopt},
        {"a small file", [&] { std::ofstream(file) << "text\n"; }, "text\n"},
        {"exactly the bound", [&] { std::ofstream(file) << std::string(64, 'x'); }, std::string(64, 'x')},
        {"one byte over", [&] { std::ofstream(file) << std::string(65, 'x'); }, std::nullopt, "is larger than 64 bytes"},
        {"a pipe nobody writes to", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt,
         "is not a regular file"},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }, std::nullopt,
         "is not a regular file"},
        {"a folder", [&] { fs::create_directory(file); }, std::nullopt, "is not a regular file"},
        {"a link loop", [&] { fs::create_symlink(file, file); }, std::nullopt, "cannot read"},
        // A kernel file says it has no size; it is read up to the bound.
        {"a kernel text", [&] { fs::create_symlink("/proc/sys/kernel/ostype", file); }, "Linux\n"},
        {"a long kernel text", [&] { fs::create_symlink("/proc/self/maps", file); }, std::nullopt,
         "is larger than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.make();
        const auto started = std::chrono::steady_clock::now();
        const auto text = read(file, 64);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        if (!c.want && *c.error == '\0') {
            ASSERT_TRUE(text.ok()) << text.error();
            EXPECT_EQ(*text, std::nullopt);
            continue;
        }
        if (!c.want) {
            ASSERT_FALSE(text.ok());
            EXPECT_NE(text.error().find(file.string()), std::string::npos) << text.error();
            EXPECT_NE(text.error().find(c.error), std::string::npos) << text.error();
            continue;
        }
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, c.want);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quarnel::small_file
