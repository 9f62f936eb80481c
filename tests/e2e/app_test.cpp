// The program as a user meets it: start page, mail web app, trusted places,
// decision log, window title, persistent sign-in, start-up failures.
#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

class StartUp : public AppFixture {};
using StartUpInSessions = InSessions<StartUp>;
INSTANTIATE_TEST_SUITE_P(Sessions, StartUpInSessions, every_session, session_label);

std::string base_url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

TEST_F(StartUp, StartPageOpensTheMailWebAppWithThePageGlobals) {
    const int port = start_server();
    start_app(app_environment(base_url(port)));

    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base_url(port) + "\n")) << errors();
    // The start page came first: probing by itself, or handing over at once
    // when the program's own probe had already been answered.
    const std::string log = errors();
    const std::string start_line = "[quarnel-mail] loaded quarnel-asset://localhost/index.html";
    const std::size_t start_page = log.find(start_line);
    ASSERT_NE(start_page, std::string::npos) << log;
    const std::size_t query_at = start_page + start_line.size();
    const std::string query = log.substr(query_at, log.find('\n', query_at) - query_at);
    EXPECT_TRUE(query.empty() || query == "?state=answered") << log;
    EXPECT_LT(start_page, log.find("[quarnel-mail] loaded " + base_url(port))) << log;

    // The page's first script saw both globals.
    ASSERT_TRUE(wait_for_request("globals=")) << requests();
    const std::string expected_app =
        R"({"checkForUpdates":"quarnel-mail-app://check-for-updates","platform":"linux","updates":false,"version":"0.1.0-build.9"})";
    EXPECT_NE(requests().find(R"(\"mail\":\")" + base_url(port) + R"(\")"), std::string::npos) << requests();
    std::string escaped_app;
    for (char c : expected_app) escaped_app += (c == '"' ? std::string("\\\"") : std::string(1, c));
    EXPECT_NE(requests().find(escaped_app), std::string::npos) << requests();
}

TEST_P(StartUpInSessions, WindowKeepsItsTitleWhenThePageChangesItsOwn) {
    const int port = start_server();
    start_app(app_environment(base_url(port)));
    ASSERT_TRUE(wait_for_error_line("loaded " + base_url(port)));
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_for_request(R"("query": "title=(3) Inbox")")) << "the page did not set its title\n" << requests();
    EXPECT_EQ(session().title(window), "Quarnel Mail");
    EXPECT_EQ(session().size(window), "1280x820");
}

TEST_F(StartUp, ServerThatComesUpLateIsOpenedOnceItAnswers) {
    const int port = start_server({"--late", "3"});
    start_app(app_environment(base_url(port)));
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base_url(port) + "\n", 25s)) << errors();
}

TEST_F(StartUp, TryAgainOpensTheMailWebAppOnceTheServerIsBack) {
    // Find a free port, leave it closed: the probe is refused.
    const int port = start_server();
    stop_servers_for_retry();
    start_app(app_environment(base_url(port)));
    ASSERT_TRUE(wait_for_error_line("loaded quarnel-asset://localhost/index.html"));
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    // "Try again" shows once the start page's own probe was refused.
    ASSERT_TRUE(wait_for_try_again(window)) << errors();
    EXPECT_EQ(errors().find("loaded " + base_url(port)), std::string::npos);

    // The same port again: the server binds it with the address reuse that
    // a listener left in TIME_WAIT needs.
    ASSERT_EQ(start_server({"--port", std::to_string(port)}), port);
    click_try_again(window);
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + base_url(port) + "\n")) << errors();
}

TEST_F(StartUp, NavigationToAnotherSiteStaysAndOpensOutside) {
    const int port = start_server();
    const std::string elsewhere = "http://localhost:" + std::to_string(port) + "/elsewhere?from=leave";
    start_app(app_environment(base_url(port) + "leave/"));

    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] " + elsewhere + " opens outside the app\n")) << errors();
    ASSERT_TRUE(wait_until([&] { return !recorded("xdg-open").empty(); }, 10s));
    EXPECT_EQ(recorded("xdg-open"), elsewhere + "\n--\n");
    EXPECT_EQ(errors().find("loaded http://localhost"), std::string::npos);
    EXPECT_EQ(requests().find("/elsewhere"), std::string::npos) << "the other site was loaded in the window";
}

TEST_F(StartUp, DecisionLogIsSilentWhenTheVariableIsUnset) {
    const int port = start_server();
    auto env = app_environment(base_url(port) + "leave/");
    env.erase("QUARNEL_MAIL_LOG");
    start_app(env);
    // The page leaves for another site. The decision is logged before the
    // opener starts: once the opener has run, a line would be there.
    ASSERT_TRUE(wait_until([&] { return !recorded("xdg-open").empty(); }, 10s)) << errors();
    EXPECT_EQ(errors().find("[quarnel-mail]"), std::string::npos) << errors();
}

TEST_F(StartUp, SignInCookieSurvivesARestart) {
    const int port = start_server({"--cookie", "signed-in-7"});
    start_app(app_environment(base_url(port)));
    ASSERT_TRUE(wait_for_error_line("loaded " + base_url(port)));
    const fs::path cookies = home() / ".local/share/com.quarnel.Mail/cookies";
    ASSERT_TRUE(wait_until([&] { return read_file(cookies).find("signed-in-7") != std::string::npos; }, 10s))
        << "no cookie file at " << cookies;
    stop_app();

    // Only what this run asked counts: the first run's requests carried the cookie too.
    const std::size_t asked_before = requests().size();
    auto second_run = [&] { return requests().substr(asked_before); };
    start_app(app_environment(base_url(port)));
    EXPECT_TRUE(wait_until([&] { return second_run().find(R"("cookie": "session=signed-in-7")") != std::string::npos; },
                           20s))
        << second_run();
    // The probe (the program's or the start page's) is the first request of
    // this run and carries no cookie; the page itself does.
    EXPECT_TRUE(second_run().starts_with(R"({"path": "/", "query": "", "cookie": ""})")) << second_run();
}

// What can be fetched again lies with the user's caches; the site data the
// user keeps (cookies) stays in the data folder.
TEST_F(StartUp, SiteCachesLieInTheCacheFolder) {
    const int port = start_server({"--cookie", "signed-in-7"});
    start_app(app_environment(base_url(port)));
    ASSERT_TRUE(wait_for_error_line("loaded " + base_url(port)));
    const fs::path data = home() / ".local/share/com.quarnel.Mail";
    const fs::path caches = home() / ".cache/com.quarnel.Mail";
    EXPECT_TRUE(wait_until([&] { return fs::exists(caches / "WebKitCache"); }, 10s)) << "no caches in " << caches;
    EXPECT_TRUE(wait_until([&] { return fs::exists(data / "cookies"); }, 10s)) << "no cookie file in " << data;
    EXPECT_FALSE(fs::exists(data / "WebKitCache"));
}

TEST_F(StartUp, ClosingTheWindowEndsTheProgramWithStatusZero) {
    const int port = start_server();
    start_app(app_environment(base_url(port)));
    ASSERT_TRUE(wait_for_error_line("loaded " + base_url(port)));
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    ask_window_to_close(window);
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
}

TEST(StartUpWithoutDisplay, EndsWithStatus101AndTheToolkitDiagnostic) {
    TempDir dir;
    auto env = current_environment();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env["HOME"] = dir.path().string();
    Process app({QUARNEL_APP_BINARY}, env, dir.path() / "out", dir.path() / "err");
    EXPECT_EQ(app.wait_exit(20s), 101);
    EXPECT_EQ(read_file(dir.path() / "err").rfind("Failed to initialize gtk backend!: ", 0), 0u)
        << read_file(dir.path() / "err");
}

}  // namespace
}  // namespace e2e
