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
    // The visible windows of the program, by id.
    std::vector<std::string> windows() const { return visible_windows(); }
    void click_into(const std::string& window) {
        session().focus(window);
        session().click(window, 400, 300);
    }
    void press(const std::string& window, const std::string& keys) {
        session().focus(window);
        session().press(window, keys);
    }

    // The class by which the desktop entry is found: its StartupWMClass,
    // which must be its file's name too.
    static std::string desktop_entry_class() {
        const std::string entry = read_file(QUARNEL_E2E_DIR "/../../desktop/com.quarnel.Mail.desktop");
        std::smatch match;
        if (!std::regex_search(entry, match, std::regex("\nStartupWMClass=([^\n]*)\n"))) return "no StartupWMClass";
        return match[1] == "com.quarnel.Mail" ? match[1].str() : "StartupWMClass " + match[1].str() + " is not the file's name";
    }
    // The X11 window this one is transient for, by id; empty when none.
    static std::string transient_for(const std::string& window) {
        const std::string text = output_of("xprop -id " + window + " WM_TRANSIENT_FOR 2>/dev/null");
        std::smatch match;
        if (!std::regex_search(text, match, std::regex("window id # (0x[0-9a-f]+)"))) return "";
        return std::to_string(std::stoul(match[1], nullptr, 16));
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
        session().focus(window);
        session().click(window, x, y, 3);
        ASSERT_TRUE(wait_until([&] { return windows().size() > before; }, 10s)) << "no menu showed\n" << errors();
        xdotool("key " + keys);
    }

    int port_ = 0;
};
using PopupsInSessions = InSessions<Popups>;
INSTANTIATE_TEST_SUITE_P(Sessions, PopupsInSessions, every_session, session_label);

TEST_P(PopupsInSessions, AppPageOpensAWindowOfTheAppSignedInWithItsOpener) {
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
        // Docks find the desktop entry by its file name or StartupWMClass,
        // and group the popup with its opener.
        for (const std::string& window : windows()) EXPECT_EQ(session().desktop_class(window), desktop_entry_class());
        stop_app();
    }
}

// A dialog belongs to the app's window, and under Wayland a popup to its
// opener too: X11's WM_TRANSIENT_FOR names the parent, and so does Wayland's
// set_parent request (the compositor's tree doesn't show it).
TEST_P(PopupsInSessions, DialogsAndWaylandPopupsAreChildrenOfTheirWindow) {
    write_file(home() / ".local/share/com.quarnel.Mail", "a file where the data folder belongs");
    port_ = start_server();
    auto env = app_environment(base() + "popups/window/");
    const bool wayland = GetParam() == SessionKind::wayland;
    if (wayland) env["WAYLAND_DEBUG"] = "client";
    start_app(env);
    // The warning that nothing is kept, with the product's name like the window.
    ASSERT_TRUE(wait_until([&] { return windows().size() == 2; }, 20s)) << errors().substr(0, 2000);
    static const std::regex set_parent(R"(xdg_toplevel@\d+\.set_parent\(xdg_toplevel@\d+\))");
    const auto children_on_the_wire = [&] {
        const std::string all = errors();
        return std::distance(std::sregex_iterator(all.begin(), all.end(), set_parent), std::sregex_iterator());
    };
    if (wayland) {
        EXPECT_EQ(children_on_the_wire(), 1);
    } else {
        const std::vector<std::string> shown = windows();
        std::vector<std::string> parents;
        for (const std::string& window : shown) parents.push_back(transient_for(window));
        EXPECT_TRUE((parents == std::vector<std::string>{"", shown[0]} || parents == std::vector<std::string>{shown[1], ""}))
            << parents[0] << ", " << parents[1];
    }
    ASSERT_TRUE(wait_for_request("ready=opener")) << requests();
    if (!wayland) return;
    const std::vector<std::string> shown = windows();
    const auto opener = std::find_if(shown.begin(), shown.end(),
                                     [&](const std::string& window) { return session().size(window) == "1280x820"; });
    ASSERT_NE(opener, shown.end());
    click_into(*opener);
    ASSERT_FALSE(dialog("Child window").empty()) << errors().substr(0, 2000);
    EXPECT_EQ(children_on_the_wire(), 2);
}

TEST_P(PopupsInSessions, CtrlWAndThePagesOwnCloseCloseOnlyThePopup) {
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

TEST_P(PopupsInSessions, CtrlQInAPopupEndsTheProgram) {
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

// X11's alone for now: under sway and load, with the question on screen,
// 10 of 48 runs failed: 8 times Return left the question up (the request log
// once showed the key typed into the page behind it, which then asked
// again), twice the program ended within 1.5 s without an answer.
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
        session().type(main, "words");
        ASSERT_TRUE(wait_for_request("typed=1")) << requests();
        if (std::string(c.how) == "close button")
            session().ask_to_close(main);
        else
            press(main, c.how);
        ASSERT_TRUE(wait_for_request("asked=leave")) << requests();
        // The page asked before the question shows; under load the key
        // could come first. The question dims the page, white before.
        EXPECT_TRUE(wait_until([&] { return colour_at(main, 100, 400) != "#ffffff"; }, 10s)) << errors();
        EXPECT_EQ(app().wait_exit(1500ms), -1) << "closed without waiting for the answer\n" << errors();
        // Leaving is the answer that ends the program.
        press(main, "Return");
        EXPECT_EQ(app().wait_exit(10s), 0) << errors();
        stop_app();
    }
}

}  // namespace
}  // namespace e2e
