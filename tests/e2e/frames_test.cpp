// What pages may ask of the window and what they may not: the start page
// reaches the mail server wherever it is configured; frames of other sites
// never start the desktop's browser by themselves; only the main page of the
// app asks for an update check.
#include "e2e/app_fixture.hpp"
#include "support/test_ca.hpp"

namespace e2e {
namespace {

class Frames : public AppFixture {};

TEST_F(Frames, FramesOfOtherSitesNeverReachTheDesktop) {
    start_on_page("frames/others/");
    ASSERT_TRUE(wait_for_request("frames=added")) << requests();
    const std::string refused = " is not opened: nobody clicked a link to it, and a frame of the page may have asked\n";
    EXPECT_TRUE(wait_until([&] { return count_in_errors(refused) == 6; }, 10s)) << errors();
    EXPECT_NE(errors().find("[quarnel-mail] https://frame.example/advert" + refused), std::string::npos) << errors();
    // A key makes the page take a link of its own, after what the frames asked.
    press(focused_window(), "space");
    const std::string after = "http://localhost:" + std::to_string(page_port()) + "/after-frames";
    ASSERT_TRUE(wait_for_decision_about(after)) << errors() << recorded("xdg-open");
    ASSERT_TRUE(wait_until([&] { return times_opened("xdg-open", after) == 1; }, 10s)) << recorded("xdg-open");
    EXPECT_EQ(runs_of("xdg-open"), std::vector<std::string>{after});
    EXPECT_EQ(requests().find("/framed"), std::string::npos) << "a frame of another site was loaded";
}

TEST_F(Frames, ALinkTheUserClicksInAFrameOpensOutsideOnce) {
    start_on_page("frames/click/");
    ASSERT_TRUE(wait_for_request("ready=inner")) << requests();
    const std::string window = window_id();
    xdotool("windowactivate --sync " + window);
    xdotool("mousemove --window " + window + " 640 200 click 1");
    const std::string target = "http://localhost:" + std::to_string(page_port()) + "/from-frame-link";
    ASSERT_TRUE(wait_until([&] { return times_opened("xdg-open", target) == 1; }, 10s)) << errors();
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] " + target + " opens outside the app\n")) << errors();
    // A second link of the frame, clicked after the first.
    xdotool("mousemove --window " + window + " 640 600 click 1");
    ASSERT_TRUE(wait_for_decision_about("http://localhost:" + std::to_string(page_port()) + "/after-frame-link"))
        << errors();
    EXPECT_EQ(count_in_errors("[quarnel-mail] " + target + " "), 1u) << errors();
    EXPECT_EQ(times_opened("xdg-open", target), 1u) << recorded("xdg-open");
}

TEST_F(Frames, ALinkThroughTheAppsRedirectorOpensOutsideOnce) {
    const struct {
        const char* where;
        int y;
    } cases[] = {{"same", 200}, {"new", 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        fs::remove(records() / "xdg-open");
        fs::remove(request_log());
        start_on_page("redirects/");
        ASSERT_TRUE(wait_for_request("ready=redirects")) << requests();
        const std::string window = window_id();
        xdotool("windowactivate --sync " + window);
        xdotool("mousemove --window " + window + " 640 " + std::to_string(c.y) + " click 1");
        const std::string target = "http://localhost:" + std::to_string(page_port()) + "/from-redirect?" + c.where;
        ASSERT_TRUE(wait_until([&] { return times_opened("xdg-open", target) == 1; }, 10s)) << errors();
        // A window of the app that only passed the address on goes away.
        EXPECT_TRUE(wait_until([&] { return visible_windows() == std::vector<std::string>{window}; }, 10s))
            << errors();
        // A key makes the page take a link of its own, after the redirect.
        press(focused_window(), "space");
        ASSERT_TRUE(wait_for_decision_about("http://localhost:" + std::to_string(page_port()) + "/after-redirect"))
            << errors();
        EXPECT_EQ(times_opened("xdg-open", target), 1u) << recorded("xdg-open");
        EXPECT_EQ(errors().find("[quarnel-mail] loaded \n"), std::string::npos) << errors();
        stop_app();
    }
}

// The automatic check (here 15 s after the start, in a test build) shows
// that the service is reachable; the frame's request never reached it.
TEST_F(Frames, AFrameCantAskForAnUpdateCheck) {
    constexpr auto first_check = 15s;
    quarnel::test::TestServer service;
    auto env = appimage_environment(page_base() + "frames/update/", service);
    env["QUARNEL_TEST_FIRST_CHECK_DELAY"] = std::to_string(first_check.count());
    const auto started = std::chrono::steady_clock::now();
    start_program(appimage_copy(), env);
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] quarnel-mail-app://check-for-updates is refused: only the app's "
                                    "own main page asks for an update check\n")) << errors();
    ASSERT_LT(std::chrono::steady_clock::now() - started, first_check) << "the page came after the automatic check";
    EXPECT_TRUE(service.requests().empty()) << "the frame's request started a check";
    EXPECT_TRUE(wait_until([&] { return !service.requests().empty(); }, 40s)) << errors();
    EXPECT_GE(std::chrono::steady_clock::now() - started, first_check) << "a check before the automatic one";
}

TEST_F(Frames, StartPageHandsOverToAMailServerOutsideTheBuiltInList) {
    const int port = start_server({"--host", "127.0.0.2"});
    const std::string mail = "http://127.0.0.2:" + std::to_string(port) + "/";
    start_app(app_environment(mail));
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + mail + "\n")) << errors();
    EXPECT_TRUE(wait_for_request("globals=")) << requests();
}

}  // namespace
}  // namespace e2e
