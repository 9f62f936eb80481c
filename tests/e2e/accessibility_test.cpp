// What a screen reader and a keyboard get of the window: the accessible
// tree (AT-SPI, read as a screen reader reads it) holds the page's content
// and the window's own controls with their names, and everything the window
// adds works from the keyboard alone.
#include "e2e/desktop_bus.hpp"

namespace e2e {
namespace {

class Accessibility : public OnDesktopBus {
protected:
    // The program's accessible tree, one object a line (accessible_tree.py).
    std::string tree() {
        return output_of("DBUS_SESSION_BUS_ADDRESS=" + shell_quoted(bus().address()) + " " QUARNEL_PYTHON
                         " " QUARNEL_E2E_DIR "/accessible_tree.py " + std::to_string(app().pid()) + " 2>&1");
    }
    // True once a line of the tree holds each of the texts; `seen` is the
    // last tree read.
    bool wait_for_in_tree(const std::vector<std::string>& lines, std::string& seen,
                          std::chrono::milliseconds limit = 15s) {
        return wait_until([&] {
            seen = tree();
            for (const auto& line : lines)
                if (seen.find(line) == std::string::npos) return false;
            return true;
        }, limit);
    }
};
using AccessibilityInSessions = InSessions<Accessibility>;
INSTANTIATE_TEST_SUITE_P(Sessions, AccessibilityInSessions, every_session, session_label);

// The start page offline, "Try again" by keyboard, the mail page that then
// opens, and the find bar: each in the tree with its name, the keyboard's
// place marked.
TEST_P(AccessibilityInSessions, TheTreeHoldsThePageAndTheWindowsControlsAndTheKeyboardReachesThem) {
    const std::string base = page_base();
    stop_servers_for_retry();
    start_app(environment(base + "scheme/"));
    const std::string window = window_id();
    ASSERT_FALSE(window.empty()) << errors();
    std::string seen;
    ASSERT_TRUE(wait_for_in_tree({"frame 'Quarnel Mail'", "heading 'Quarnel Mail'", "can't be reached",
                                  "push button 'Try again'"}, seen)) << seen << errors();
    // Just below the button, where the keyboard's ring shows.
    const auto ring_shows = [&] { return colour_at(window, try_again_x, try_again_y + 23) != colour_at(window, 5, 5); };
    EXPECT_FALSE(ring_shows());
    session().focus(window);
    press(window, "Tab");
    EXPECT_TRUE(wait_for_in_tree({"push button 'Try again' focused"}, seen)) << seen;
    EXPECT_TRUE(wait_until(ring_shows, 5s)) << colour_at(window, try_again_x, try_again_y + 23);

    start_server({"--port", std::to_string(page_port())});
    press(window, "space");
    ASSERT_TRUE(wait_for_request("dark=")) << requests() << errors();
    EXPECT_TRUE(wait_for_in_tree({"heading 'Inbox'", "push button 'Compose'"}, seen)) << seen;
    // Read from the web process in its sandbox, which reaches the accessibility bus.
    EXPECT_EQ(errors().find("[sandbox]"), std::string::npos) << errors();
    const std::string namespaces = process_status(web_process(), "NSpid");
    EXPECT_NE(namespaces.find_first_of(" \t", namespaces.find_first_not_of(" \t")), std::string::npos)
        << "NSpid:" << namespaces;

    press(window, "ctrl+f");
    EXPECT_TRUE(wait_for_in_tree({"text 'Find in page' focused", "push button 'Previous match'",
                                  "push button 'Next match'", "push button 'Close the find bar'"}, seen)) << seen;
    press(window, "Tab");
    EXPECT_TRUE(wait_for_in_tree({"push button 'Previous match' focused"}, seen)) << seen;
    // Escape from any of the bar's controls closes it and gives the page the keyboard.
    press(window, "Escape");
    EXPECT_TRUE(wait_for_in_tree({"text 'Find in page' hidden"}, seen)) << seen;
    press(window, "Tab");
    EXPECT_TRUE(wait_for_in_tree({"push button 'Compose' focused"}, seen)) << seen;
}

// The window's own dialog (here: the data folder is in the way) is read out
// with its text and its button, holds the keyboard, and Return answers it.
TEST_F(Accessibility, ADialogIsReadOutAndAnsweredByKeyboard) {
    write_file(home() / ".local/share/com.quarnel.Mail", "a file");
    start_app(environment(page_base() + "scheme/"));
    std::string seen;
    ASSERT_TRUE(wait_for_in_tree({"alert 'Warning'", "Quarnel Mail can't keep your sign-in", "push button 'OK'"}, seen))
        << seen << errors();
    std::string dialog;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& id : visible_windows())
            if (session().size(id) != "1280x820") dialog = id;
        return !dialog.empty();
    }, 10s)) << errors();
    session().focus(dialog);
    EXPECT_TRUE(wait_for_in_tree({"push button 'OK' focused"}, seen)) << seen;
    press(dialog, "Return");
    EXPECT_TRUE(wait_until([&] { return (seen = tree()).find("alert 'Warning'") == std::string::npos; }, 10s))
        << seen;
    EXPECT_TRUE(wait_for_in_tree({"heading 'Inbox'"}, seen)) << seen;
}

}  // namespace
}  // namespace e2e
