// The window's openness to the app's own habits, tried as an attacker
// would: frames of other origins get no window and no command, one click
// starts one window and one desktop hand-over, the window closes whatever
// the page's script does, and "Stay" keeps the window.
#include <algorithm>
#include <cstdio>
#include <functional>

#include <signal.h>

#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

class Openness : public AppFixture {
protected:
    void start(const std::string& how) {
        fs::remove(request_log());
        fs::remove(records() / "xdg-open");
        start_on_page("openness/" + how + "/");
        ASSERT_TRUE(wait_for_request("ready=" + how)) << requests() << errors();
        main_ = window_id();
        ASSERT_FALSE(main_.empty());
    }
    std::vector<std::string> windows() {
        std::istringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(app().pid())));
        std::vector<std::string> found;
        for (std::string id; std::getline(ids, id);) found.push_back(id);
        return found;
    }
    std::string other_window() {
        for (const auto& id : windows())
            if (id != main_) return id;
        return {};
    }
    void click(const std::string& window, int times = 1) {
        xdotool("windowactivate --sync " + window);
        xdotool("mousemove --window " + window + " 400 300 click --repeat " + std::to_string(times) + " 1");
    }
    void press(const std::string& window, const std::string& keys) {
        xdotool("windowactivate --sync " + window);
        xdotool("windowfocus --sync " + window);
        xdotool("key --window " + window + " " + keys);
    }
    // The addresses the stand-in desktop opener was given.
    std::size_t desktop_openings() const {
        const std::string all = recorded("xdg-open");
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) / 2;
    }

    // Ends the program's busy page with one of the ways to close, and waits
    // until its web process, which a busy script keeps for a few seconds
    // more, is gone too.
    void close_busy_page(const std::function<void()>& close) {
        click(main_);
        ASSERT_TRUE(wait_for_request("busy=1")) << requests();
        const auto web_processes = descendants_named(app().pid(), "WebKitWebProcess");
        close();
        EXPECT_EQ(app().wait_exit(20s), 0) << errors();
        EXPECT_TRUE(wait_until([&] {
            return std::none_of(web_processes.begin(), web_processes.end(),
                                [](pid_t pid) { return ::kill(pid, 0) == 0; });
        }, 30s));
    }

    std::string main_;
};

TEST_F(Openness, PagesCantTurnTheWindowAgainstItsUser) {
    const struct Case {
        const char* name;
        const char* page;
        std::function<void()> act_and_check;
    } cases[] = {
        {"a sandboxed frame of no origin gets no window and no command", "frame",
         [this] {
             click(main_);
             ASSERT_TRUE(wait_for_request("frame-opened=")) << requests();
             EXPECT_TRUE(wait_for_error_line("[quarnel-mail] a new window is refused: a frame or page that "
                                               "isn't the app's own asked for it\n")) << errors();
             EXPECT_EQ(requests().find("invoke=function"), std::string::npos) << requests();
             EXPECT_TRUE(dialog_absent("Frame-made popup"));
             EXPECT_TRUE(wait_until([&] { return windows().size() == 1; }, 10s)) << windows().size();
             // Another click in the page: the refused window left nothing behind that asks again.
             click(main_);
             EXPECT_TRUE(wait_until([&] { return count_in_errors("a new window is refused") == 2; }, 10s));
             EXPECT_EQ(recorded("xdg-open"), "") << "the frame reached the desktop";
         }},
        {"one click opens one window and one address on the desktop", "flood",
         [this] {
             click(main_);
             ASSERT_TRUE(wait_for_request("flood-opened=")) << requests() << errors() << recorded("xdg-open");
             EXPECT_TRUE(wait_until([&] { return windows().size() == 2; }, 10s)) << windows().size();
             EXPECT_TRUE(wait_for_error_line("is refused: one new window per click\n")) << errors();
             EXPECT_EQ(count_in_errors("is refused: one new window per click"), 1u) << errors();
             EXPECT_TRUE(wait_until([&] { return desktop_openings() == 1; }, 10s)) << recorded("xdg-open");
             EXPECT_TRUE(wait_for_error_line("is not opened: one address on the desktop per click\n"))
                 << errors();
             EXPECT_EQ(windows().size(), 2u);
             EXPECT_EQ(desktop_openings(), 1u) << recorded("xdg-open");
         }},
        {"Ctrl+Q ends the program while the page's script is busy", "busy",
         [this] { close_busy_page([this] { press(main_, "ctrl+q"); }); }},
        {"Ctrl+W closes a busy page's window", "busy", [this] { close_busy_page([this] { press(main_, "ctrl+w"); }); }},
        {"the close button closes a busy page's window", "busy",
         [this] { close_busy_page([this] { ask_window_to_close(main_); }); }},
        {"stay, then the page closes itself", "stay",
         [this] {
             click(main_);
             xdotool("type words");
             ASSERT_TRUE(wait_for_request("typed=1")) << requests();
             press(main_, "ctrl+w");
             ASSERT_TRUE(wait_for_request("asked=leave")) << requests();
             press(main_, "Escape");  // the question's "Stay"
             // Working in the page again, which then closes itself. (A key
             // sent to the window, not a double click: on a busy machine the
             // two clicks could arrive too far apart to make one.)
             press(main_, "F2");
             ASSERT_TRUE(wait_for_request("closes=self")) << requests();
             EXPECT_EQ(app().wait_exit(3s), -1) << "the program ended after Stay\n" << errors();
             press(main_, "ctrl+q");
             EXPECT_EQ(app().wait_exit(10s), 0) << errors();
         }},
        {"an empty window its opener sends outside goes after the hand-over", "sendoff",
         [this] {
             click(main_);
             ASSERT_TRUE(wait_for_request("sent=window")) << requests();
             EXPECT_TRUE(wait_until([&] { return recorded("xdg-open") == "https://outside.invalid/sent\n--\n"; },
                                    10s)) << recorded("xdg-open") << errors();
             EXPECT_TRUE(wait_until([&] { return windows().size() == 1; }, 10s)) << windows().size();
         }},
        {"a popup's title loses its control characters and its length", "title",
         [this] {
             click(main_);
             ASSERT_TRUE(wait_for_request("titled=window")) << requests();
             std::string name;
             EXPECT_TRUE(wait_until([&] {
                 const std::string popup = other_window();
                 name = popup.empty() ? "" : xdotool("getwindowname " + popup);
                 return name.rfind("evil[31mx", 0) == 0;
             }, 20s)) << name;
             EXPECT_LE(name.size(), 201u);  // with xdotool's line end
             // Asked for without a size: a usable size, over its opener and on the screen.
             const std::string geometry = xdotool("getwindowgeometry " + other_window());
             int x = -1, y = -1, width = 0, height = 0;
             const auto at = geometry.find("Position: ");
             const auto size = geometry.find("Geometry: ");
             ASSERT_TRUE(at != std::string::npos && size != std::string::npos) << geometry;
             std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y);
             std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &width, &height);
             EXPECT_TRUE(width > 320 && height > 320) << geometry;
             EXPECT_TRUE(x > 0 && y > 0 && x + width <= 1600 && y + height <= 1000) << geometry;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::getenv("ONLY") && std::string(c.page) != std::getenv("ONLY")) continue;
        start(c.page);
        if (HasFatalFailure()) return;
        c.act_and_check();
        stop_app();
    }
}

}  // namespace
}  // namespace e2e
