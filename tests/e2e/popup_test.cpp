// Windows that the mail web app opens for itself open in this program,
// signed in; closing a window asks its page first.
#include <algorithm>
#include <regex>

#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

class Popups : public AppFixture {
protected:
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void start(const std::string& page) {
        if (port_ == 0) port_ = start_server({"--cookie", "signed-in-3"});
        start_app(app_environment(base() + page));
    }
    // The visible windows of the program, by X id.
    std::vector<std::string> windows() const {
        std::istringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(app_pid())));
        std::vector<std::string> found;
        for (std::string id; std::getline(ids, id);) found.push_back(id);
        return found;
    }
    pid_t app_pid() const { return const_cast<Popups*>(this)->app().pid(); }
    void click_into(const std::string& window) {
        xdotool("windowactivate --sync " + window);
        xdotool("mousemove --window " + window + " 400 300 click 1");
    }
    void press(const std::string& window, const std::string& keys) {
        xdotool("windowactivate --sync " + window);
        xdotool("windowfocus --sync " + window);
        xdotool("key --window " + window + " " + keys);
    }

    // How often the mail server was told this.
    std::size_t times_reported(const std::string& text) const {
        const std::string all = requests();
        std::size_t found = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
        return found;
    }
    // Opens the view's own menu at x, y of window and picks an item with
    // keys, once the menu shows.
    void pick_from_menu(const std::string& window, int x, int y, const std::string& keys) {
        const std::size_t before = windows().size();
        xdotool("windowactivate --sync " + window);
        xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 3");
        ASSERT_TRUE(wait_until([&] { return windows().size() > before; }, 10s)) << "no menu showed\n" << errors();
        xdotool("key " + keys);
    }

    int port_ = 0;
};

TEST_F(Popups, AppPageOpensAWindowOfTheAppSignedInWithItsOpener) {
    const struct {
        const char* how;
        const char* opener;
    } cases[] = {{"window", "yes"}, {"link", "no"}};  // a target=_blank link means noopener
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove(request_log());
        start(std::string("popups/") + c.how + "/");
        ASSERT_TRUE(wait_for_request("ready=opener")) << requests() << errors();
        click_into(window_id());
        const std::string popup = dialog("Child window");
        ASSERT_FALSE(popup.empty()) << errors();
        ASSERT_TRUE(wait_for_request("child-cookie=")) << requests();
        EXPECT_NE(requests().find(std::string("child-cookie=session=signed-in-3&child-opener=") + c.opener +
                                  "&child-globals=string"),
                  std::string::npos) << requests();
        EXPECT_TRUE(wait_for_error_line("[quarnel-mail] " + base() + "popups/child.html opens in a new window of the app\n"))
            << errors();
        EXPECT_EQ(windows().size(), 2u);
        EXPECT_EQ(recorded("xdg-open"), "") << "the window went to the desktop";
        stop_app();
    }
}

TEST_F(Popups, CtrlWAndThePagesOwnCloseCloseOnlyThePopup) {
    const struct {
        const char* page;
        const char* child;
        bool press_ctrl_w;
    } cases[] = {{"window", "child.html", true}, {"close", "child.html?close", false}};  // this child closes itself
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        fs::remove(request_log());
        start(std::string("popups/") + c.page + "/");
        ASSERT_TRUE(wait_for_request("ready=opener")) << requests() << errors();
        const std::string main = window_id();
        click_into(main);
        ASSERT_TRUE(wait_for_error_line("[quarnel-mail] " + base() + "popups/" + c.child +
                                        " opens in a new window of the app\n")) << errors();
        if (c.press_ctrl_w) {
            const std::string popup = dialog("Child window");
            ASSERT_FALSE(popup.empty()) << errors();
            press(popup, "ctrl+w");
        }
        EXPECT_TRUE(wait_until([&] { return windows() == std::vector<std::string>{main}; }, 10s)) << windows().size();
        EXPECT_EQ(app().wait_exit(500ms), -1) << "the program ended\n" << errors();
        stop_app();
    }
}

TEST_F(Popups, PrintInThePopupBringsThePrintDialog) {
    start("popups/print/");
    ASSERT_TRUE(wait_for_request("ready=opener")) << requests() << errors();
    click_into(window_id());
    ASSERT_FALSE(dialog("Child window").empty()) << errors();
    EXPECT_FALSE(dialog("Print", 15s).empty());
}

TEST_F(Popups, BlankPopupShowsWhatTheOpenerWrote) {
    start("popups/blank/");
    ASSERT_TRUE(wait_for_request("ready=opener")) << requests() << errors();
    click_into(window_id());
    EXPECT_FALSE(dialog("Written by the opener").empty()) << errors();
    EXPECT_TRUE(wait_for_request("written=Text the opener wrote")) << requests();
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] about:blank opens in a new window of the app\n")) << errors();
    EXPECT_EQ(recorded("xdg-open"), "");
}

TEST_F(Popups, PopupWithoutATitleOfItsOwnIsNamedAfterTheProduct) {
    start("popups/empty/");
    ASSERT_TRUE(wait_for_request("ready=opener")) << requests();
    click_into(window_id());
    ASSERT_TRUE(wait_for_request("opened=window")) << requests();
    EXPECT_TRUE(wait_until([&] {
        const std::string named = xdotool("search --onlyvisible --name '^Quarnel Mail$'");
        return std::count(named.begin(), named.end(), '\n') == 2;
    }, 10s)) << errors();
}

TEST_F(Popups, CtrlQInAPopupEndsTheProgram) {
    start("popups/window/");
    ASSERT_TRUE(wait_for_request("ready=opener")) << requests();
    click_into(window_id());
    const std::string popup = dialog("Child window");
    ASSERT_FALSE(popup.empty()) << errors();
    press(popup, "ctrl+q");
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
}

// The view's own menu offers to open a link or a frame in a new window:
// one window of the app for its own pages, the desktop once for others.
TEST_F(Popups, TheMenusNewWindowItemsOpenOneWindowOrHandTheLinkOnOnce) {
    const struct {
        const char* item;
        int y;             // where, on the page of links and a frame
        const char* keys;  // picking the item in the menu the engine shows there
        const char* window;  // the title of the window that opens, if any
    } cases[] = {
        {"Open Link in New Window, a page of the app", 100, "Down Down Return", "Child window"},
        {"Open Frame in New Window", 500, "Up Return", "A frame of the app"},
        {"Open Link in New Window, a page outside", 300, "Down Down Return", nullptr},
    };
    const std::string outside = "https://outside.invalid/from-the-menu";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        fs::remove(request_log());
        fs::remove(records() / "xdg-open");
        start("popups/menu/");
        ASSERT_TRUE(wait_for_request("ready=menu")) << requests() << errors();
        const std::string main = window_id();
        pick_from_menu(main, 400, c.y, c.keys);
        if (HasFatalFailure()) return;
        if (c.window) {
            EXPECT_FALSE(dialog(c.window, 15s).empty()) << errors();
            EXPECT_TRUE(holds_for([&] { return windows().size() <= 2; }, 2s)) << windows().size();
            EXPECT_EQ(windows().size(), 2u) << errors();
            EXPECT_EQ(recorded("xdg-open"), "");
        } else {
            EXPECT_TRUE(wait_until([&] { return times_opened("xdg-open", outside) == 1; }, 10s)) << errors();
            EXPECT_TRUE(holds_for([&] { return times_opened("xdg-open", outside) == 1; }, 2s))
                << recorded("xdg-open");
            EXPECT_TRUE(wait_until([&] { return windows() == std::vector<std::string>{main}; }, 5s))
                << windows().size();
        }
        EXPECT_EQ(errors().find("CRITICAL"), std::string::npos) << errors();
        stop_app();
    }
}

// A webmail shows a PDF attachment in a frame of its viewer window, and
// serves it with a policy that allows no style in the PDF's document: the
// PDF still fills the frame it was given.
TEST_F(Popups, APdfInTheAttachmentViewerFillsItsPane) {
    start("popups/attachment/");
    ASSERT_TRUE(wait_for_request("ready=opener")) << requests() << errors();
    click_into(window_id());
    ASSERT_FALSE(dialog("Attachment viewer").empty()) << errors();
    ASSERT_TRUE(wait_for_request("pdf-box=", 30s)) << requests() << errors();
    std::smatch sizes;
    const std::string all = requests();
    ASSERT_TRUE(std::regex_search(all, sizes, std::regex("pdf-box=(\\d+)x(\\d+)&pane=(\\d+)x(\\d+)"))) << all;
    EXPECT_GT(std::stoi(sizes[3]), 300) << sizes[0];
    EXPECT_GT(std::stoi(sizes[4]), 300) << sizes[0];
    EXPECT_EQ(sizes[1].str() + "x" + sizes[2].str(), sizes[3].str() + "x" + sizes[4].str()) << "the PDF's box beside its pane";
}

// Compose moves to a window of its own, which sends its opener back from
// the compose page to the message list (history.back()). The list shows
// itself anew, not as it was when it left ("Loading..." and busy).
TEST_F(Popups, AnOpenerSentBackByItsPopupShowsItsPageAnew) {
    start("popups/back/");
    ASSERT_TRUE(wait_for_request("list-shown=loaded&busy=no")) << requests() << errors();
    const std::string main = window_id();
    click_into(main);
    ASSERT_TRUE(wait_for_request("ready=compose")) << requests() << errors();
    click_into(main);
    ASSERT_FALSE(dialog("Compose window").empty()) << errors();
    ASSERT_TRUE(wait_for_request("compose-window-opener=yes")) << requests();
    ASSERT_TRUE(wait_until([&] { return times_reported("list-shown=") == 2; }, 15s)) << requests();
    EXPECT_EQ(times_reported("list-shown=loaded&busy=no"), 2u) << requests();
}

TEST_F(Popups, ClosingAPageWithUnsavedWorkWaitsForItsAnswer) {
    const struct {
        const char* how;
    } cases[] = {{"ctrl+q"}, {"ctrl+w"}, {"close button"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove(request_log());
        start("unsaved/");
        ASSERT_TRUE(wait_for_request("ready=compose")) << requests();
        const std::string main = window_id();
        // A page asks only once the user has done something in it.
        click_into(main);
        xdotool("type words");
        ASSERT_TRUE(wait_for_request("typed=1")) << requests();
        if (std::string(c.how) == "close button")
            ask_window_to_close(main);
        else
            press(main, c.how);
        ASSERT_TRUE(wait_for_request("asked=leave")) << requests();
        EXPECT_EQ(app().wait_exit(1500ms), -1) << "closed without waiting for the answer\n" << errors();
        // Leaving is the answer that ends the program.
        press(main, "Return");
        EXPECT_EQ(app().wait_exit(10s), 0) << errors();
        stop_app();
    }
}

}  // namespace
}  // namespace e2e
