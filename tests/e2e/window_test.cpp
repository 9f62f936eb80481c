// A window that never strands the user: the page comes back after its web
// process died or its server went away; the keys of a desktop mail window;
// the web process in its sandbox; downloads that outlive the view.
#include <signal.h>

#include <algorithm>

#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

class Window : public AppFixture {
protected:
    std::vector<int> reported_widths() const {
        std::vector<int> widths;
        static const std::regex width(R"(width=(\d+))");
        const std::string all = requests();
        for (std::sregex_iterator it(all.begin(), all.end(), width), end; it != end; ++it)
            widths.push_back(std::stoi((*it)[1]));
        return widths;
    }

};
using WindowInSessions = InSessions<Window>;
INSTANTIATE_TEST_SUITE_P(Sessions, WindowInSessions, every_session, session_label);

TEST_F(Window, PageComesBackAfterItsWebProcessDiesAndStaysOfflineWhenItKeepsDying) {
    start_on_page("");
    const std::string loaded = "[quarnel-mail] loaded " + page_base() + "\n";
    ASSERT_TRUE(wait_for_count(loaded, 1)) << errors();
    for (std::size_t crash = 1; crash <= 2; ++crash) {
        const pid_t web = web_process();
        ASSERT_NE(web, 0) << "no web process";
        ::kill(web, SIGKILL);
        ASSERT_TRUE(wait_for_count("[quarnel-mail] the web process crashed; the start page returns to " + page_base() + "\n",
                                   crash)) << errors();
        ASSERT_TRUE(wait_for_count(loaded, crash + 1)) << "the mail page did not come back\n" << errors();
    }
    ::kill(web_process(), SIGKILL);
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] the web process crashed; it keeps ending, so the start page "
                                    "stays offline\n")) << errors();
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded quarnel-asset://localhost/index.html?state=stay&return="))
        << errors();
    ASSERT_TRUE(wait_for_try_again(window_id())) << "the start page did not settle offline\n" << errors();
    // Offline in another state, the page would try again 2 s after showing
    // the button.
    EXPECT_TRUE(holds_for([&] { return count_in_errors(loaded) == 3; }, 2500ms))
        << "the start page kept trying\n" << errors();
}

TEST_F(Window, OfflineStateAfterAFailedReloadReturnsBySelfWhenTheServerIsBack) {
    start_on_page("");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + page_base() + "\n")) << errors();
    stop_servers_for_retry();
    press(focused_window(), "F5");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] " + page_base() + " could not be loaded (")) << errors();
    ASSERT_TRUE(wait_for_error_line("the start page waits for the server\n")) << errors();
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded quarnel-asset://localhost/index.html?state=offline&return="))
        << errors();
    EXPECT_EQ(count_in_errors("[quarnel-mail] loaded " + page_base() + "\n"), 1u) << "a failed reload was logged as loaded";

    start_server({"--port", std::to_string(page_port())});
    EXPECT_TRUE(wait_for_count("[quarnel-mail] loaded " + page_base() + "\n", 2, 15s)) << errors();
}

TEST_P(WindowInSessions, ZoomIsRememberedAndCtrlQQuits) {
    start_on_page("keys/");
    ASSERT_TRUE(wait_for_request("width=1280")) << requests();
    const std::string window = focused_window();
    // Ctrl+scroll up, then Ctrl+plus: two steps larger, a narrower page each time.
    session().ctrl_scroll_up(window, 640, 400);
    ASSERT_TRUE(wait_until([&] { return reported_widths().back() < 1280; }, 10s)) << requests();
    const int scrolled = reported_widths().back();
    press(window, "ctrl+plus");
    ASSERT_TRUE(wait_until([&] { return reported_widths().back() < scrolled; }, 10s)) << requests();
    const int zoomed = reported_widths().back();
    EXPECT_TRUE(wait_until([&] { return fs::exists(home() / ".local/share/com.quarnel.Mail/zoom"); }, 5s));
    press(window, "ctrl+q");
    ASSERT_EQ(app().wait_exit(10s), 0) << errors();

    fs::remove(request_log());
    start_on_page("keys/");
    ASSERT_TRUE(wait_for_request("width=")) << requests();
    EXPECT_EQ(reported_widths().front(), zoomed) << requests();
}

TEST_P(WindowInSessions, FindBarFindsTextAndPrintOpensItsDialog) {
    start_on_page("keys/", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}});
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] spell checking in en_US\n")) << errors();
    ASSERT_TRUE(wait_for_request("width=")) << requests();
    const std::string window = focused_window();
    press(window, "ctrl+f");
    // The find bar takes the keyboard from the page.
    ASSERT_TRUE(wait_for_request("blurred")) << requests();
    session().type(window, "needle");
    press(window, "Return");
    EXPECT_TRUE(wait_for_request("selected=needle")) << requests();
    EXPECT_EQ(requests().find("typed="), std::string::npos) << "the typing reached the page";

    press(window, "Escape");
    press(window, "ctrl+p");
    EXPECT_FALSE(dialog("Print", 10s).empty());
}

// A page that asks for the print dialog again as soon as it closes would
// hold the window with it: the page gets one dialog per input in it, and
// Ctrl+Q still ends the program.
TEST_F(Window, APageAskingToPrintAgainAndAgainGetsOneDialog) {
    start_on_page("printloop/");
    ASSERT_TRUE(wait_for_request("ready=printloop")) << requests();
    const std::string window = focused_window();
    xdotool("mousemove --window " + window + " 640 400 click 1");
    const std::string print = dialog("Print", 15s);
    ASSERT_FALSE(print.empty()) << errors();
    xdotool("windowfocus --sync " + print);
    press(print, "Escape");
    ASSERT_TRUE(wait_for_request("printed=5")) << "the page still waits in print()\n" << errors();
    EXPECT_TRUE(dialog_absent("Print"));
    EXPECT_EQ(count_in_errors("[quarnel-mail] the page's print request is refused: no input in the page since its "
                              "last print dialog\n"), 1u) << errors();
    press(focused_window(), "ctrl+q");
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
}

// The same page asking for ever flooded the window with requests, and
// Ctrl+Q no longer got through: the page's web process is ended, the page
// comes back, and Ctrl+Q ends the program.
TEST_F(Window, APageThatNeverStopsAskingToPrintIsStopped) {
    start_on_page("printloop/?forever");
    ASSERT_TRUE(wait_for_request("ready=printloop")) << requests();
    const std::string window = focused_window();
    xdotool("mousemove --window " + window + " 640 400 click 1");
    const std::string print = dialog("Print", 15s);
    ASSERT_FALSE(print.empty()) << errors();
    xdotool("windowfocus --sync " + print);
    press(print, "Escape");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] the page asked to print 20 times without input: its web "
                                    "process is ended\n")) << errors();
    EXPECT_TRUE(wait_for_count("[quarnel-mail] loaded " + page_base() + "printloop/?forever", 2)) << errors();
    EXPECT_TRUE(dialog_absent("Print"));
    press(focused_window(), "ctrl+q");
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
}

TEST_F(Window, PageThatTakesCtrlFKeepsIt) {
    start_on_page("keys/?keep-find");
    ASSERT_TRUE(wait_for_request("width=")) << requests();
    const std::string window = focused_window();
    press(window, "ctrl+f");
    ASSERT_TRUE(wait_for_request("kept=ctrl-f")) << requests();
    xdotool("type --window " + window + " x");
    EXPECT_TRUE(wait_for_request("typed=x")) << "the key went to a find bar\n" << requests();
}

TEST_F(Window, WebProcessRunsInASandbox) {
    start_on_page("");
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + page_base() + "\n")) << errors();
    const pid_t web = web_process();
    ASSERT_NE(web, 0);
    const std::string namespaces = process_status(web, "NSpid");
    // Its own PID namespace: the kernel lists the process's number in each.
    EXPECT_NE(namespaces.find_first_of(" \t", namespaces.find_first_not_of(" \t")), std::string::npos)
        << "NSpid:" << namespaces;
    EXPECT_EQ(errors().find("[sandbox]"), std::string::npos) << errors();
}

TEST_F(Window, DownloadFinishesAfterThePageClosedItsView) {
    // Freed memory is overwritten at once, so that a download reaching into
    // the closed view's handlers fails visibly.
    start_on_page("slowdownload/", {{"MALLOC_PERTURB_", "165"}});
    const fs::path file = downloads() / "late.txt";
    std::string body;
    for (int i = 0; i < 64; ++i) body += "late.txt contents\n";
    EXPECT_TRUE(wait_until([&] { return read_file(file) == body; }, 20s)) << errors();
    // The download's end reaches the program just after the file's rename;
    // nothing outside shows it, so the program is watched for a while.
    EXPECT_TRUE(holds_for([&] { return app().wait_exit(0ms) == -1; }, 500ms)) << "the program ended\n" << errors();
    ask_window_to_close(window_id());
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
}

}  // namespace
}  // namespace e2e
