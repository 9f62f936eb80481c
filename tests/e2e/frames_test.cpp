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
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(recorded("xdg-open"), "");
    EXPECT_EQ(requests().find("/framed"), std::string::npos) << "a frame of another site was loaded";
}

TEST_F(Frames, ALinkTheUserClicksInAFrameOpensOutsideOnce) {
    start_on_page("frames/click/");
    ASSERT_TRUE(wait_for_request("ready=inner")) << requests();
    const std::string window = window_id();
    xdotool("windowactivate --sync " + window);
    xdotool("mousemove --window " + window + " 640 400 click 1");
    const std::string target = "http://localhost:" + std::to_string(page_port()) + "/from-frame-link";
    ASSERT_TRUE(wait_until([&] { return !recorded("xdg-open").empty(); }, 10s)) << errors();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(recorded("xdg-open"), target + "\n--\n");
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] " + target + " opens outside the app\n")) << errors();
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
        ASSERT_TRUE(wait_until([&] { return !recorded("xdg-open").empty(); }, 10s)) << errors();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(recorded("xdg-open"), target + "\n--\n");
        // A window of the app that only passed the address on goes away.
        const std::string ids = xdotool("search --onlyvisible --pid " + std::to_string(app().pid()));
        EXPECT_EQ(ids, window + "\n") << errors();
        EXPECT_EQ(errors().find("[quarnel-mail] loaded \n"), std::string::npos) << errors();
        stop_app();
    }
}

// The automatic check (30 s after the start) shows that the service is
// reachable; the frame's request never reached it.
TEST_F(Frames, AFrameCantAskForAnUpdateCheck) {
    quarnel::test::TestServer service;
    TempDir folder;
    const fs::path appimage = folder.path() / "Quarnel_Mail.AppImage";
    fs::copy_file(QUARNEL_APP_BINARY, appimage);
    fs::permissions(appimage, fs::perms(0755));
    auto env = app_environment(page_base() + "frames/update/");
    env["APPIMAGE"] = appimage.string();
    env["QUARNEL_UPDATES_URL"] = service.base_url() + "/";
    env["SSL_CERT_FILE"] = service.ca_file().string();
    start_program(appimage, env);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] quarnel-mail-app://check-for-updates is refused: only the app's "
                                    "own main page asks for an update check\n")) << errors();
    EXPECT_TRUE(service.requests().empty()) << "the frame's request started a check";
    EXPECT_TRUE(wait_until([&] { return !service.requests().empty(); }, 60s)) << errors();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 25s) << "a check before the automatic one";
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
