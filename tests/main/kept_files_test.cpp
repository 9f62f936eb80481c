// Local files the program keeps can't stop its start: whatever stands at a
// kept file's place, the reader takes only a small regular file, says once
// what it ignored, and the default is used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "rules/habits.hpp"
#include "rules/kept_file.hpp"
#include "main/temp_folder.hpp"
#include "rules/startup.hpp"
#include "rules/zoom.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

TEST(KeptFiles, OnlyASmallRegularFileIsReadAndAnythingElseMeansTheDefault) {
    const struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        double want_zoom;
        rules::habits::WindowSize want_size;
        const char* line;  // what the one line says; empty: no line
    } cases[] = {
        {"no file yet", [](const fs::path&) {}, rules::zoom::default_level, rules::habits::default_size, ""},
        {"a kept level and size",
         [](const fs::path& at) {
             ASSERT_TRUE(rules::kept_file::replace(at / "zoom", "1.5\n"));
             ASSERT_TRUE(rules::kept_file::replace(at / "window", "900 700 maximized\n"));
         },
         1.5, rules::habits::WindowSize{900, 700, true}, ""},
        // Each of these once stopped or stalled the start.
        {"folders",
         [](const fs::path& at) {
             fs::create_directory(at / "zoom");
             fs::create_directory(at / "window");
         },
         rules::zoom::default_level, rules::habits::default_size, "is not a regular file; the default is used"},
        {"pipes nobody writes to",
         [](const fs::path& at) {
             ASSERT_EQ(::mkfifo((at / "zoom").c_str(), 0600), 0);
             ASSERT_EQ(::mkfifo((at / "window").c_str(), 0600), 0);
         },
         rules::zoom::default_level, rules::habits::default_size, "is not a regular file; the default is used"},
        {"links to an endless device",
         [](const fs::path& at) {
             fs::create_symlink("/dev/zero", at / "zoom");
             fs::create_symlink("/dev/zero", at / "window");
         },
         rules::zoom::default_level, rules::habits::default_size, "is not a regular file; the default is used"},
        {"large files",
         [](const fs::path& at) {
             std::ofstream(at / "zoom") << "1.5\n" << std::string(100000, ' ');
             std::ofstream(at / "window") << "900 700 normal\n" << std::string(100000, ' ');
         },
         rules::zoom::default_level, rules::habits::default_size, "bytes; the default is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        c.make(folder.path());
        ::testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(rules::zoom::read_level(folder / "zoom"), c.want_zoom);
        EXPECT_EQ(rules::habits::read_size(folder / "window"), c.want_size);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (*c.line == '\0') {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_NE(said.find("[quarnel-mail] the zoom level is not read: " + (folder / "zoom").string()),
                  std::string::npos) << said;
        EXPECT_NE(said.find("[quarnel-mail] the window size is not read: " + (folder / "window").string()),
                  std::string::npos) << said;
        EXPECT_NE(said.find(c.line), std::string::npos) << said;
    }
}

TEST(KeptFiles, ARememberedSizeIsCutToTheScreensWorkArea) {
    const struct Case {
        rules::habits::WindowSize kept, work_area, want;
    } cases[] = {
        {{1280, 820, false}, {1920, 1040, false}, {1280, 820, false}},
        {{16384, 16384, false}, {1920, 1040, false}, {1920, 1040, false}},  // once 2.7 GB and no page
        {{7680, 4320, true}, {1600, 1000, false}, {1600, 1000, true}},
        {{1500, 900, false}, {1400, 2000, false}, {1400, 900, false}},
        // A screen smaller than the window's minimum still gets the minimum.
        {{1280, 820, false}, {640, 480, false}, {rules::habits::minimum_size.width, rules::habits::minimum_size.height, false}},
        {{1500, 900, false}, {0, 0, false}, {1500, 900, false}},  // no monitor known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rules::habits::size_text(c.kept) + " on " + rules::habits::size_text(c.work_area));
        EXPECT_EQ(rules::habits::fit_to_screen(c.kept, c.work_area), c.want);
    }
}

TEST(KeptFiles, AFileWhereTheDataFolderMustBeIsNamedWithWhatToDo) {
    testing::TempFolder folder;
    folder.write("share", "a file where a folder must be");
    fs::create_directories(folder / "cache");
    const struct Case {
        fs::path wanted;
        std::optional<fs::path> in_the_way;
    } cases[] = {
        {folder / "cache" / "com.quarnel.Mail", std::nullopt},   // made when missing
        {folder / "cache", std::nullopt},
        {folder / "share" / "com.quarnel.Mail", folder / "share"},  // a file above it
        {folder / "share", folder / "share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted.string());
        const auto problem = rules::startup::folder_in_the_way(c.wanted);
        ASSERT_EQ(problem.has_value(), c.in_the_way.has_value()) << problem.value_or("");
        if (problem) {
            EXPECT_EQ(problem->rfind(c.in_the_way->string() + " is not a folder, so " + c.wanted.string(), 0), 0u)
                << *problem;
            EXPECT_NE(problem->find("move it away"), std::string::npos) << *problem;
        }
    }
}

TEST(ToolkitFiles, SomethingElseThanARegularFileWhereTheToolkitReadsIsNamed) {
    testing::TempFolder home;
    const rules::startup::ToolkitFolders folders{home / "home", home / "config", home / "data", "machine"};
    const auto files = rules::startup::toolkit_start_files(folders);
    EXPECT_NE(std::find(files.begin(), files.end(), home / "home" / ".Xdefaults-machine"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), home / "config" / "gtk-3.0" / "settings.ini"), files.end());
    fs::create_directories(home / "config" / "gtk-3.0");
    fs::create_directories(home / "home");
    const fs::path settings = home / "config" / "gtk-3.0" / "settings.ini";
    const struct Case {
        const char* name;
        std::function<void()> make;
        bool in_the_way;
    } cases[] = {
        {"nothing there", [] {}, false},
        {"a regular file", [&] { home.write("config/gtk-3.0/settings.ini", "[Settings]\n"); }, false},
        {"a link to a regular file",
         [&] {
             home.write("real.ini", "[Settings]\n");
             fs::create_symlink(home / "real.ini", settings);
         },
         false},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }, true},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", settings); }, true},
        {"a folder", [&] { fs::create_directory(settings); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settings);
        c.make();
        const auto said = rules::startup::toolkit_file_in_the_way(files);
        ASSERT_EQ(said.has_value(), c.in_the_way) << said.value_or("");
        if (said) {
            EXPECT_EQ(said->rfind(settings.string() + " is not a regular file", 0), 0u) << *said;
        }
    }
}

}  // namespace
}  // namespace quarnel
