// The habits of a window a person lives in all day: the link's address shown
// on hover, the window's size remembered, the start page's background behind
// the page, the zoom level shown when it changes and kept once it settled,
// and a window that is back soon after its server.
#include <regex>
#include <sstream>

#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

class Habits : public AppFixture {
protected:
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void start(const std::string& page = "") {
        if (port_ == 0) port_ = start_server();
        start_app(app_environment(base() + page));
    }
    fs::path kept(const std::string& name) const { return home() / ".local/share/com.quarnel.Mail" / name; }
    // "1000x700"
    std::string size_of(const std::string& window) const { return session().size(window); }
    bool quit(const std::string& window) {
        press(window, "ctrl+q");
        return app().wait_exit(10s) == 0;
    }

    int port_ = 0;
};
using HabitsInSessions = InSessions<Habits>;
INSTANTIATE_TEST_SUITE_P(Sessions, HabitsInSessions, every_session, session_label);

TEST_F(Habits, HoverShowsTheLinksAddressAndHidesItWhenThePointerLeaves) {
    start("hover/");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base() + "hover/\n")) << errors();
    const std::string window = focused_window();
    // Pixels in the bottom corners of the 1280 by 820 window, inside where
    // the address would show, and the address's background colour.
    const std::pair<int, int> left{3, 816}, right{1276, 816};
    const std::string shown = "#1c2028";
    enum class Corner { none, left, right };
    struct Case {
        int x, y;
        std::string want;  // the log line of what the overlay shows
        Corner corner;
    };
    const Case cases[] = {
        {100, 50, "the pointer is on a link to https://xn--bcher-kva.example/a%20b?q=1", Corner::left},
        // The user name is not shown: the host it hides is.
        {100, 250, "the pointer is on a link to https://evil.example/x", Corner::left},
        {100, 450, "the pointer is on a link to " + base() + "inbox#top", Corner::left},
        {700, 300, "the pointer left the link", Corner::none},
        // On a link where the address would show: it shows on the right.
        {100, 805, "the pointer is on a link to " + base() + "bottom", Corner::right},
        {700, 300, "the pointer left the link", Corner::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        const std::size_t before = count_in_errors(c.want);
        xdotool("mousemove --window " + window + " " + std::to_string(c.x) + " " + std::to_string(c.y));
        EXPECT_TRUE(wait_until([&] { return count_in_errors("[quarnel-mail] " + c.want + "\n") > before; }, 10s)) << errors();
        const auto at = [&](std::pair<int, int> place) { return colour_at(window, place.first, place.second); };
        EXPECT_TRUE(wait_until([&] {
            return (at(left) == shown) == (c.corner == Corner::left) &&
                   (at(right) == shown) == (c.corner == Corner::right);
        }, 5s)) << "left " << at(left) << ", right " << at(right);
    }
}

TEST_F(Habits, HoverTargetGoesWithItsPage) {
    start("hover/goes/");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base() + "hover/goes/\n")) << errors();
    const std::string window = focused_window();
    xdotool("mousemove --window " + window + " 100 50");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] the pointer is on a link to " + base() + "x\n")) << errors();
    ASSERT_TRUE(wait_for_request("gone=1")) << requests();
    // The pointer hasn't moved; the link it was on is gone with its page.
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] the pointer left the link\n", 5s)) << errors();
}

// Another window of the app on top, away from the pointer, which stays on
// the link: the address in the window below would stay until the next hover.
TEST_F(Habits, HoverTextGoesWhenAnotherWindowOfTheAppComesOnTop) {
    start("popups/window/");
    ASSERT_TRUE(wait_for_request("ready=opener")) << requests();
    const std::string window = focused_window();
    const std::pair<int, int> corner{3, 816};
    xdotool("mousemove --window " + window + " 1000 700");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] the pointer is on a link to " + base() + "popups/child.html\n"))
        << errors();
    ASSERT_TRUE(wait_until([&] { return colour_at(window, corner.first, corner.second) == "#1c2028"; }, 5s));
    xdotool("click 1");
    const std::string popup = dialog("Child window");
    ASSERT_FALSE(popup.empty()) << errors();
    xdotool("windowfocus --sync " + popup);
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] the pointer left the link\n", 5s)) << errors();
    EXPECT_TRUE(wait_until([&] { return colour_at(window, corner.first, corner.second) != "#1c2028"; }, 5s));
}

TEST_P(HabitsInSessions, WindowSizeIsRememberedAcrossARestartAndDamageMeansTheDefault) {
    start();
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base() + "\n")) << errors();
    std::string window = focused_window();
    EXPECT_EQ(size_of(window), "1280x820") << "the default size";
    // Written once the resize settled, with the window still open (a restart
    // after an update ends the program without closing it) ...
    session().resize(window, 1000, 700);
    ASSERT_TRUE(wait_until([&] { return size_of(window) == "1000x700"; }, 10s)) << size_of(window);
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] the window size 1000x700 is kept\n", 10s)) << errors();
    EXPECT_EQ(read_file(kept("window")), "1000 700 normal\n");
    EXPECT_EQ(count_in_errors("the window size"), 1u) << errors();
    // ... and a resize right before quitting is not lost.
    session().resize(window, 1100, 750);
    ASSERT_TRUE(quit(window)) << errors();
    EXPECT_EQ(read_file(kept("window")), "1100 750 normal\n") << errors();

    struct Case {
        std::optional<std::string> file;  // as found at start; nullopt: as the last run left it
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "1100x750"},
        {"900 640 normal\n", "900x640"},
        {"20 20 normal\n", "1280x820"},        // smaller than the window may be
        {"1280 x820 maximized\n", "1280x820"},  // damaged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        if (c.file) write_file(kept("window"), *c.file);
        start();
        window = window_id();
        ASSERT_FALSE(window.empty()) << errors();
        EXPECT_TRUE(wait_until([&] { return size_of(window) == c.want; }, 5s)) << size_of(window);
        stop_app();
    }
}

// On a screen at scale 2 the window draws at the screen's scale (sharp, not
// enlarged by the compositor), and its size, shown and kept, is in the
// toolkit's logical pixels: a restart neither doubles nor halves it.
class HabitsAtScale2 : public Habits {
protected:
    SessionKind session_kind() const override { return SessionKind::wayland; }
    void SetUp() override {
        Habits::SetUp();
        if (!HasFatalFailure()) wayland().set_scale(2);
    }
    void TearDown() override { wayland().set_scale(1); }
    const WaylandSession& wayland() const { return dynamic_cast<const WaylandSession&>(session()); }
};

TEST_F(HabitsAtScale2, TheWindowDrawsAtTheScreensScaleAndKeepsItsLogicalSize) {
    port_ = start_server();
    auto env = app_environment(base());
    env["WAYLAND_DEBUG"] = "client";
    start_app(env);
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base() + "\n")) << errors().substr(0, 2000);
    std::string window = focused_window();
    EXPECT_EQ(size_of(window), "1280x820") << "the default size";
    EXPECT_NE(errors().find(".set_buffer_scale(2)"), std::string::npos) << "drawn at scale 1";
    session().resize(window, 1000, 700);
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] the window size 1000x700 is kept\n", 10s));
    EXPECT_EQ(read_file(kept("window")), "1000 700 normal\n");
    ASSERT_TRUE(quit(window));

    start_app(app_environment(base()));
    window = window_id();
    ASSERT_FALSE(window.empty()) << errors();
    EXPECT_TRUE(wait_until([&] { return size_of(window) == "1000x700"; }, 5s)) << size_of(window);
}

// Behind the page is the start page's background, not the theme's grey: what
// shows before the first page paints, and after a page closed its view; a
// page that paints no background of its own stays white.
TEST_F(Habits, WindowBackgroundIsTheStartPagesInTheDesktopsColourScheme) {
    struct Case {
        std::optional<std::string> theme;  // GTK_THEME
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "#f6f8fb"},
        {"Adwaita:dark", "#0b0e14"},
    };
    port_ = start_server();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        auto env = app_environment(base() + "closes/");
        if (c.theme) env["GTK_THEME"] = *c.theme;
        start_app(env);
        const std::string window = window_id();
        ASSERT_FALSE(window.empty()) << errors();
        ASSERT_TRUE(wait_until([&] { return colour_at(window, 600, 200) == "#ff00ff"; }, 20s))
            << colour_at(window, 600, 200) << "\n" << errors();
        // A page that paints no background is white, as anywhere else.
        EXPECT_EQ(colour_at(window, 600, 700), "#ffffff");
        xdotool("mousemove --window " + window + " 600 200 click 1");
        EXPECT_TRUE(wait_until([&] { return colour_at(window, 600, 400) == c.want; }, 10s))
            << colour_at(window, 600, 400);
        stop_app();
    }
}

TEST_F(Habits, ZoomFileIsWrittenOnceAfterTheZoomSettledAndTheLastStepBeforeQuitting) {
    start("keys/");
    ASSERT_TRUE(wait_for_request("width=1280")) << requests();
    const std::string window = focused_window();
    // The level shows at the top for a second, then goes.
    ColourWatch level(window, 640, 14, "#1c2028", 5s);
    xdotool("key --window " + window + " ctrl+plus ctrl+plus ctrl+plus");
    EXPECT_EQ(level.seen(), "#1c2028") << errors();
    const auto level_shown = [&] { return colour_at(window, 640, 14) == "#1c2028"; };
    EXPECT_TRUE(wait_until([&] { return !level_shown(); }, 5s)) << colour_at(window, 640, 14);
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] the zoom level 150 % is kept\n")) << errors();
    for (const char* shown : {"110 %", "125 %", "150 %"})
        EXPECT_EQ(count_in_errors(std::string("[quarnel-mail] the zoom level shows ") + shown + "\n"), 1u) << shown;
    EXPECT_EQ(count_in_errors(" is kept\n"), 1u) << "each step was written\n" << errors();
    EXPECT_EQ(read_file(kept("zoom")), "1.5\n");

    // A step and at once the end: the step is not lost.
    xdotool("key --window " + window + " ctrl+minus ctrl+q");
    ASSERT_EQ(app().wait_exit(10s), 0) << errors();
    EXPECT_EQ(read_file(kept("zoom")), "1.25\n") << errors();
    EXPECT_EQ(count_in_errors("[quarnel-mail] the zoom level 125 % is kept\n"), 1u) << errors();
}

// The times (seconds) of the probes a closing server saw; connections less
// than half a second apart are one probe (the network layer may try twice).
std::vector<double> probe_times(const fs::path& log) {
    std::istringstream lines(read_file(log));
    std::vector<double> probes;
    double at = 0;
    for (std::string rest; lines >> at && std::getline(lines, rest);) {
        // The program's own probe as it starts is not the start page's.
        if (rest.find("quarnel-mail start-up probe") != std::string::npos) continue;
        if (probes.empty() || at - probes.back() > 0.5) probes.push_back(at);
    }
    return probes;
}

// The server is away longer than the growing waits take to pass 15 s: the
// start page still tries every 15 s, so the window is back within 15 s of
// the server's return.
TEST_F(Habits, AfterAnOutageTheStartPageTriesAtMostEvery15Seconds) {
    const fs::path probes = records() / "probes.log", out = records() / "closing.out";
    auto down = std::make_unique<Process>(
        std::vector<std::string>{QUARNEL_PYTHON, QUARNEL_E2E_DIR "/closing_server.py", "--log", probes.string()},
        current_environment(), out, records() / "closing.err");
    static const std::regex port_line("PORT (\\d+)");
    std::smatch match;
    std::string text;
    ASSERT_TRUE(wait_until([&] { return std::regex_search(text = read_file(out), match, port_line); }, 10s));
    port_ = std::stoi(match[1]);
    start_app(app_environment(base()));

    ASSERT_TRUE(wait_until([&] { return probe_times(probes).size() >= 5; }, 45s)) << read_file(probes);
    const std::vector<double> seen = probe_times(probes);
    const double waits[] = {2, 4, 8, 15};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(waits[i]);
        EXPECT_NEAR(seen[i + 1] - seen[i], waits[i], 0.6) << read_file(probes);
    }

    down.reset();
    start_server({"--port", std::to_string(port_)});
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base() + "\n", 20s)) << errors();
    EXPECT_LE(std::chrono::steady_clock::now() - back, 16s);
}

}  // namespace
}  // namespace e2e
