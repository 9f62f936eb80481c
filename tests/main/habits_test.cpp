#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "rules/habits.hpp"
#include "rules/kept_file.hpp"
#include "main/temp_folder.hpp"
#include "rules/zoom.hpp"
#include "ui/assets.hpp"

namespace quarnel {
namespace {

TEST(WindowSize, TextIsReadBackOnlyWhenWholeAndPlausible) {
    struct Case {
        const char* text;
        std::optional<rules::habits::WindowSize> want;
    };
    const Case cases[] = {
        {"1280 820 normal\n", rules::habits::WindowSize{1280, 820, false}},
        {"1500 900 maximized\n", rules::habits::WindowSize{1500, 900, true}},
        {"820 560 normal", rules::habits::WindowSize{820, 560, false}},        // the minimum; no line feed
        {"16384 16384 normal\n", rules::habits::WindowSize{16384, 16384, false}},
        {"819 600 normal\n", std::nullopt},                              // narrower than the minimum
        {"900 559 normal\n", std::nullopt},                              // lower than the minimum
        {"16385 900 normal\n", std::nullopt},                            // larger than any screen
        {"-1280 820 normal\n", std::nullopt},
        {"99999999999 820 normal\n", std::nullopt},                      // beyond int
        {"1280 820\n", std::nullopt},                                    // no state
        {"1280 820 fullscreen\n", std::nullopt},                         // unknown state
        {"1280 820 normal\n1280 820 normal\n", std::nullopt},            // trailing text
        {"1280  820 normal\n", std::nullopt},
        {"1280.5 820 normal\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rules::habits::parse_size(c.text), c.want);
    }
}

TEST(WindowSize, SurvivesInItsFileAndDamageMeansTheDefault) {
    testing::TempFolder folder;
    const auto file = folder / "data" / "window";
    EXPECT_EQ(rules::habits::read_size(file), rules::habits::default_size);  // no file yet
    for (const rules::habits::WindowSize size : {rules::habits::WindowSize{1500, 900, true}, rules::habits::WindowSize{900, 700, false}}) {
        ASSERT_TRUE(rules::habits::write_size(file, size));
        EXPECT_EQ(rules::habits::read_size(file), size);
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file left behind";

    const std::string long_text = "1280 820 normal" + std::string(100, ' ') + "\n";
    for (const std::string& text : {std::string("20 20 normal\n"), std::string("garbage"), long_text}) {
        SCOPED_TRACE(text);
        folder.write("bad", text);
        EXPECT_EQ(rules::habits::read_size(folder / "bad"), rules::habits::default_size);
    }
    std::filesystem::create_directory(folder / "a-folder");
    EXPECT_EQ(rules::habits::read_size(folder / "a-folder"), rules::habits::default_size);
}

TEST(KeptFile, FailureLeavesTheOldContentAndNoTemporary) {
    testing::TempFolder folder;
    ASSERT_TRUE(rules::kept_file::replace(folder / "kept", "old\n"));
    // A folder in the way: the rename fails, the file is left as it was.
    std::filesystem::create_directory(folder / "blocked");
    std::filesystem::create_directory(folder / "blocked" / "inside");
    auto replaced = rules::kept_file::replace(folder / "blocked", "new\n");
    ASSERT_FALSE(replaced);
    EXPECT_NE(replaced.error().find("cannot replace " + (folder / "blocked").string() + ": "), std::string::npos)
        << replaced.error();
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 2) << "the temporary is removed";
}

TEST(HoverText, LinkAddressInItsAsciiFormWithoutCredentials) {
    struct Case {
        const char* link;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"https://mail.quarnel.com/inbox?id=4#top", "https://mail.quarnel.com/inbox?id=4#top"},
        {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
        {"https://EXAMPLE.com/a b/\xC3\xA9", "https://example.com/a%20b/%C3%A9"},
        // The user name would let an address pretend to be the mail server.
        {"https://mail.quarnel.com:secret@evil.example/", "https://evil.example/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"", std::nullopt},            // no link
        {"https://exa mple.com/", std::nullopt},  // no valid address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(rules::habits::hover_text(c.link), c.want);
    }
    EXPECT_EQ(rules::habits::hover_text(nullptr), std::nullopt);
    const std::string long_link = "https://example.com/" + std::string(5000, 'a');
    const auto cut = rules::habits::hover_text(long_link.c_str());
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, long_link.substr(0, rules::habits::longest_hover_text));
}

TEST(HoverText, ShownBottomLeftUnlessThePointerIsThere) {
    struct Case {
        double x, y;
        rules::habits::HoverCorner want;
    };
    // A view of 1000 by 800.
    const Case cases[] = {
        {10, 10, rules::habits::HoverCorner::bottom_left},
        {10, 735, rules::habits::HoverCorner::bottom_left},   // above the band
        {10, 736, rules::habits::HoverCorner::bottom_right},  // in the band, left half
        {499, 799, rules::habits::HoverCorner::bottom_right},
        {500, 799, rules::habits::HoverCorner::bottom_left},  // right half: the address is far away
        {990, 790, rules::habits::HoverCorner::bottom_left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(rules::habits::hover_corner(c.x, c.y, 1000, 800), c.want);
    }
}

// The colours behind the first frame are the start page's own, in both schemes.
TEST(StartPageBackground, MatchesTheStyleSheet) {
    const ui::Asset* sheet = ui::find_asset("/start.css");
    ASSERT_NE(sheet, nullptr);
    const std::string css(reinterpret_cast<const char*>(sheet->bytes.data()), sheet->bytes.size());
    static const std::regex background(R"(--bg:\s*(#[0-9a-fA-F]{6}))");
    std::vector<std::string> found;
    for (std::sregex_iterator it(css.begin(), css.end(), background), end; it != end; ++it) found.push_back((*it)[1]);
    ASSERT_EQ(found.size(), 2u) << "a light and a dark background";
    EXPECT_EQ(rules::habits::start_page_background(rules::habits::ColourScheme::light), found[0]);
    EXPECT_EQ(rules::habits::start_page_background(rules::habits::ColourScheme::dark), found[1]);
    EXPECT_LT(css.find("--bg"), css.find("prefers-color-scheme: dark")) << "the first is the light one";
}

TEST(StartPageBackground, DarkWhenTheDesktopAsks) {
    struct Case {
        bool prefers_dark;
        const char* theme;
        rules::habits::ColourScheme want;
    };
    const Case cases[] = {
        {false, "Adwaita", rules::habits::ColourScheme::light},
        {true, "Adwaita", rules::habits::ColourScheme::dark},
        {false, "Adwaita-dark", rules::habits::ColourScheme::dark},
        {false, "Yaru:dark", rules::habits::ColourScheme::dark},
        {false, "Darkness", rules::habits::ColourScheme::light},  // "dark" only as a variant suffix
        {false, "", rules::habits::ColourScheme::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        EXPECT_EQ(rules::habits::colour_scheme(c.prefers_dark, c.theme), c.want);
    }
}

// The portal's answer overrides the application's own setting only where it
// states a preference.
TEST(StartPageBackground, TheDesktopsPreferenceOverTheOwnSetting) {
    using rules::habits::DesktopPreference;
    struct Case {
        std::optional<std::uint32_t> color_scheme;
        bool own_setting;
        bool want;
    };
    const Case cases[] = {
        {1, false, true},
        {2, true, false},
        {0, true, true},
        {0, false, false},
        {std::nullopt, true, true},  // no portal
        {3, false, false},           // a value the portal doesn't define states nothing
        {3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color_scheme ? std::to_string(*c.color_scheme) : "none");
        SCOPED_TRACE(c.own_setting);
        EXPECT_EQ(rules::habits::prefers_dark(rules::habits::desktop_preference(c.color_scheme), c.own_setting), c.want);
    }
}

TEST(StartPageBackground, OnlyBehindTheStartPage) {
    struct Case {
        const char* page;
        rules::habits::ColourScheme scheme;
        const char* want;
    };
    const Case cases[] = {
        {"quarnel-asset://localhost/index.html", rules::habits::ColourScheme::light, "#f6f8fb"},
        {"quarnel-asset://localhost/index.html?state=offline", rules::habits::ColourScheme::dark, "#0b0e14"},
        {"", rules::habits::ColourScheme::dark, "#0b0e14"},  // nothing loaded yet: the first frame
        {"https://mail.quarnel.com/", rules::habits::ColourScheme::dark, "#ffffff"},
        {"https://mail.quarnel.com/", rules::habits::ColourScheme::light, "#ffffff"},
        {"quarnel-assets://localhost/", rules::habits::ColourScheme::light, "#ffffff"},  // another scheme
        {"about:blank", rules::habits::ColourScheme::dark, "#ffffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(rules::habits::view_background(c.page, c.scheme), c.want);
    }
}

TEST(ScrollZoom, SmoothDeltasAddUpToSteps) {
    struct Case {
        const char* what;
        std::vector<double> deltas;
        std::vector<int> want;  // the steps after each delta
    };
    const Case cases[] = {
        {"wheel clicks: a step each", {-1, -1, 1}, {1, 1, -1}},
        {"touchpad up: a step per whole unit", {-0.3, -0.3, -0.3, -0.3, -0.3}, {0, 0, 0, 1, 0}},
        {"touchpad down", {0.6, 0.6, 0.6, 0.6}, {0, -1, 0, -1}},
        {"turning back drops the gathered part", {-0.9, 0.5, 0.6}, {0, 0, -1}},
        {"a fling: several steps at once", {-2.5, -0.5}, {2, 1}},
        {"a flung delta takes no more steps than the scale has", {1e9}, {-15}},
        {"nothing", {0, 0}, {0, 0}},
        {"not a number", {std::numeric_limits<double>::quiet_NaN(), -1}, {0, 1}},
        {"infinity", {-std::numeric_limits<double>::infinity(), -1}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rules::zoom::ScrollSteps steps;
        std::vector<int> got;
        for (double delta : c.deltas) got.push_back(steps.add(delta));
        EXPECT_EQ(got, c.want);
    }
    rules::zoom::ScrollSteps lifted;
    EXPECT_EQ(lifted.add(-0.8), 0);
    lifted.reset();
    EXPECT_EQ(lifted.add(-0.8), 0) << "a new gesture starts from nothing";
}

TEST(ScrollZoom, PercentText) {
    struct Case {
        double level;
        const char* want;
    };
    const Case cases[] = {{1.0, "100 %"}, {1.25, "125 %"}, {0.67, "67 %"}, {0.3, "30 %"}, {4.0, "400 %"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(rules::zoom::percent_text(c.level), c.want);
    }
}

// Writes that hold until released, and record where and what they wrote.
struct HeldWrites {
    std::mutex lock;
    std::vector<double> written;
    std::vector<std::thread::id> threads;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};

    rules::kept_file::Writer::Write write(double level) {
        return [this, level] {
            started = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard guard(lock);
            written.push_back(level);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

TEST(KeptFileWriter, WritesOffTheCallersThreadAndOnlyTheLatestOfThoseWaiting) {
    HeldWrites held;
    rules::kept_file::Writer writer;
    ASSERT_TRUE(writer.write_soon(held.write(1.1)));
    while (!held.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // While the first write runs, three more come: only the last counts.
    for (double level : {1.25, 1.5, 1.75}) ASSERT_TRUE(writer.write_soon(held.write(level)));
    held.release = true;
    writer.wait_until_written();
    std::lock_guard guard(held.lock);
    EXPECT_EQ(held.written, (std::vector<double>{1.1, 1.75}));
    for (auto id : held.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(KeptFileWriter, WaitingWithNothingToWriteReturnsAndTheFileHoldsTheLastState) {
    testing::TempFolder folder;
    const auto file = folder / "zoom";
    rules::kept_file::Writer writer;
    writer.wait_until_written();
    for (double level : {1.1, 1.25, 2.0})
        ASSERT_TRUE(writer.write_soon([&file, level] { ASSERT_TRUE(rules::zoom::write_level(file, level)); }));
    writer.wait_until_written();
    EXPECT_DOUBLE_EQ(rules::zoom::read_level(file), 2.0);
    // The writer may go while its thread still finishes: the thread owns what it uses.
    auto gone = std::make_unique<rules::kept_file::Writer>();
    std::atomic<bool> done{false};
    ASSERT_TRUE(gone->write_soon([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
    }));
    gone.reset();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace quarnel
