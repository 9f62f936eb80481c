// The desktop's dark style, from its settings portal or its theme: the
// start page and its offline state are dark from the first frame, pages see
// "prefers-color-scheme: dark", and a switch on the desktop reaches the page
// that shows.
#include <signal.h>

#include "e2e/desktop_bus.hpp"

namespace e2e {
namespace {

class DarkStyle : public OnDesktopBus {
protected:
    // The stand-in portal, stating a colour scheme (0, 1 dark, 2 light).
    void start_portal(int scheme) {
        auto env = current_environment();
        bus().add_to(env);
        const fs::path out = home().parent_path() / "portal.out";
        fs::remove(out);
        portal_ = std::make_unique<Process>(
            std::vector<std::string>{QUARNEL_PYTHON, QUARNEL_E2E_DIR "/settings_portal.py", std::to_string(scheme)}, env,
            out, home().parent_path() / "portal.err");
        ASSERT_TRUE(wait_until([&] { return read_file(out) == "READY\n"; }, 10s))
            << read_file(home().parent_path() / "portal.err");
    }
    void stop_portal() { portal_.reset(); }
    // The user switches the desktop to dark or light.
    void switch_desktop(int signal) { ::kill(portal_->pid(), signal); }

    // What the page reported last: "yes" or "no".
    std::string page_sees_dark() const {
        const std::string all = requests();
        const auto at = all.rfind("dark=");
        return at == std::string::npos ? std::string() : all.substr(at + 5, all[at + 5] == 'y' ? 3 : 2);
    }

private:
    std::unique_ptr<Process> portal_;
};
using DarkStyleInSessions = InSessions<DarkStyle>;
INSTANTIATE_TEST_SUITE_P(Sessions, DarkStyleInSessions, every_session, session_label);

// The offline state, in each way a desktop states its style: the page's
// background from the window's first frame on, and the button's colours.
TEST_F(DarkStyle, TheStartPageFollowsTheDesktopFromTheFirstFrame) {
    const struct Case {
        const char* name;
        std::optional<int> portal;         // the colour scheme it states
        bool own_setting_dark;             // the user's settings.ini
        std::optional<std::string> theme;  // GTK_THEME
        const char* background;
        const char* button;
    } cases[] = {
        {"the portal prefers dark", 1, false, std::nullopt, "#0b0e14", "#6d9eff"},
        {"the portal prefers light over the own setting's dark", 2, true, std::nullopt, "#f6f8fb", "#0b2a5b"},
        {"no portal, a dark theme", std::nullopt, false, "Adwaita:dark", "#0b0e14", "#6d9eff"},
    };
    // A port where nothing answers: the start page goes offline at once.
    const std::string nowhere = page_base();
    stop_servers_for_retry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.portal) start_portal(*c.portal);
        auto env = environment(nowhere);
        if (c.theme) env["GTK_THEME"] = *c.theme;
        write_file(home() / ".config/gtk-3.0/settings.ini", std::string("[Settings]\ngtk-application-prefer-dark-theme=") +
                                                                (c.own_setting_dark ? "1\n" : "0\n"));
        start_app(env);
        const std::string window = window_id();
        ASSERT_FALSE(window.empty()) << errors();
        EXPECT_EQ(colour_at(window, 5, 5), c.background) << "the first frame";
        ASSERT_TRUE(wait_for_try_again(window)) << errors();
        EXPECT_EQ(colour_at(window, 5, 5), c.background);
        EXPECT_EQ(colour_at(window, try_again_x, try_again_y - 15), c.button);
        stop_app();
        stop_portal();
    }
}

// The page sees the desktop's style and each switch of it, as the desktop
// announces it through its portal.
TEST_P(DarkStyleInSessions, PagesSeeTheDesktopsColourSchemeAndItsSwitches) {
    start_portal(1);
    start_app(environment(page_base() + "scheme/"));
    ASSERT_TRUE(wait_for_request("dark=")) << requests() << errors();
    EXPECT_EQ(page_sees_dark(), "yes") << requests();
    switch_desktop(SIGUSR2);
    EXPECT_TRUE(wait_until([&] { return page_sees_dark() == "no"; }, 10s)) << requests();
    switch_desktop(SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return page_sees_dark() == "yes"; }, 10s)) << requests();
}

}  // namespace
}  // namespace e2e
