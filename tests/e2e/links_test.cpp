// Links that leave the app, downloads that never overwrite, and the command
// layer as a page sees them.
#include <gmock/gmock.h>

#include <algorithm>

#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

using ::testing::AnyOf;
using ::testing::UnorderedElementsAre;

class Links : public AppFixture {
protected:
    int start(const std::string& page, const std::map<std::string, std::string>& extra = {}) {
        if (port_ == 0) port_ = start_server();
        auto env = app_environment(url(page + "/"));
        for (const auto& [name, value] : extra) env[name] = value;
        start_app(env);
        return port_;
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    std::string elsewhere(const std::string& path) const {
        return "http://localhost:" + std::to_string(port_) + "/" + path;
    }

    int port_for_no_opener_ = 0;

private:
    int port_ = 0;
};
using LinksInSessions = InSessions<Links>;
INSTANTIATE_TEST_SUITE_P(Sessions, LinksInSessions, every_session, session_label);

TEST_P(LinksInSessions, NewWindowLinkOpensOutsideExactlyOnce) {
    start("blank");
    ASSERT_TRUE(wait_for_request("clicked=blank")) << requests();
    // The page goes to a second address after the first one.
    const std::string after = elsewhere("after-blank-link");
    ASSERT_TRUE(wait_for_decision_about(after)) << errors() << recorded("xdg-open");
    ASSERT_TRUE(wait_until([&] { return runs_of("xdg-open").size() >= 2; }, 10s)) << recorded("xdg-open");
    EXPECT_THAT(runs_of("xdg-open"), UnorderedElementsAre(elsewhere("from-blank-link"), after));
    EXPECT_EQ(requests().find("/from-blank-link"), std::string::npos);
    EXPECT_EQ(visible_windows().size(), 1u);
}

TEST_P(LinksInSessions, WindowOpenNeverMakesASecondWindow) {
    start("popup");
    ASSERT_TRUE(wait_for_request("ready=popup"));
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    session().click(window, 640, 400);
    ASSERT_TRUE(wait_for_error_line("[quarnel-mail] " + elsewhere("from-window-open") +
                                    " (a new window) opens outside the app\n")) << errors();
    // The click's handler takes a link after asking for the window.
    const std::string after = elsewhere("after-window-open");
    ASSERT_TRUE(wait_for_decision_about(after)) << errors() << recorded("xdg-open");
    ASSERT_TRUE(wait_until([&] { return times_opened("xdg-open", elsewhere("from-window-open")) == 1; }, 10s))
        << recorded("xdg-open");
    EXPECT_EQ(count_in_errors("[quarnel-mail] " + elsewhere("from-window-open") + " "), 1u) << errors();
    EXPECT_EQ(times_opened("xdg-open", elsewhere("from-window-open")), 1u) << recorded("xdg-open");
    for (const std::string& run : runs_of("xdg-open")) EXPECT_THAT(run, AnyOf(elsewhere("from-window-open"), after));
    EXPECT_EQ(visible_windows().size(), 1u);
}

TEST_F(Links, PlainAndMailtoLinksOpenOutsideAndThePageStays) {
    start("outside");
    ASSERT_TRUE(wait_for_request("still=here")) << errors();
    ASSERT_TRUE(wait_until([&] { return recorded("xdg-open").find("mailto:") != std::string::npos; }, 10s));
    EXPECT_EQ(recorded("xdg-open"),
              elsewhere("from-plain-link") + "\n--\nmailto:someone@example.com?subject=Hello\n--\n");
    EXPECT_NE(errors().find("[quarnel-mail] mailto:someone@example.com?subject=Hello opens outside the app\n"),
              std::string::npos);
    EXPECT_EQ(requests().find("/from-plain-link"), std::string::npos);
}

// The browser or mail program that the desktop starts may come to the front:
// the opener finds the session's token in its environment, a new one for
// each address, never the token the program itself was started with.
TEST_P(LinksInSessions, EachAddressHandedToTheDesktopCarriesAnActivationTokenOfItsOwn) {
    const fs::path tokens = records() / "tokens";
    write_file(bin() / "xdg-open",
               "#!/bin/sh\nprintf '%s|%s\\n' \"$XDG_ACTIVATION_TOKEN\" \"$DESKTOP_STARTUP_ID\" >> '" +
                   tokens.string() + "'\n",
               fs::perms::owner_all);
    start("outside", {{"XDG_ACTIVATION_TOKEN", "spent-at-start"}, {"DESKTOP_STARTUP_ID", "spent-at-start"}});
    std::vector<std::string> seen;
    ASSERT_TRUE(wait_until([&] {
        std::istringstream lines(read_file(tokens));
        seen.clear();
        for (std::string line; std::getline(lines, line);) seen.push_back(line);
        return seen.size() == 2;  // the plain link and the mailto: link
    }, 20s)) << read_file(tokens) << errors();
    const bool wayland = GetParam() == SessionKind::wayland;
    for (const std::string& line : seen) {
        SCOPED_TRACE(line);
        const std::string activation = line.substr(0, line.find('|')), startup_id = line.substr(line.find('|') + 1);
        const std::string& token = wayland ? activation : startup_id;
        EXPECT_FALSE(token.empty());
        EXPECT_EQ(line.find("spent-at-start"), std::string::npos);
        EXPECT_EQ(wayland ? startup_id : activation, "") << "the other session's variable";
        // X11's startup notification carries the time of the user's last event.
        if (!wayland) {
            EXPECT_NE(token.find("_TIME"), std::string::npos);
        }
    }
    EXPECT_NE(seen[0], seen[1]) << "one token served two starts";
}

TEST_F(Links, WithoutAnyOpenerTheAppCarriesOnAndSaysSo) {
    fs::remove(bin() / "xdg-open");
    port_for_no_opener_ = start_server();
    auto env = app_environment("http://127.0.0.1:" + std::to_string(port_for_no_opener_) + "/outside/");
    env["PATH"] = bin().string();  // no desktop opener anywhere
    start_app(env);
    ASSERT_TRUE(wait_for_request("still=here")) << errors();
    const std::string plain = "http://localhost:" + std::to_string(port_for_no_opener_) + "/from-plain-link";
    EXPECT_TRUE(wait_for_error_line("[links] could not open " + plain + ": No such file or directory (os error 2)\n"))
        << errors();
    EXPECT_TRUE(wait_for_error_line("[links] could not open mailto:someone@example.com?subject=Hello: ")) << errors();
}

TEST_P(LinksInSessions, DownloadsGetNamesThatOverwriteNothing) {
    start("download");
    const fs::path first = downloads() / "report.pdf";
    const fs::path second = downloads() / "report (1).pdf";
    const std::string body = [] {
        std::string text;
        for (int i = 0; i < 64; ++i) text += "report.pdf contents\n";
        return text;
    }();
    ASSERT_TRUE(wait_until([&] { return read_file(first) == body; }, 20s)) << errors();
    const auto first_written = fs::last_write_time(first);
    press(focused_window(), "space");
    ASSERT_TRUE(wait_until([&] { return read_file(second) == body; }, 20s)) << errors();
    EXPECT_EQ(read_file(first), body);
    EXPECT_EQ(fs::last_write_time(first), first_written);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
}

// A webmail's "Download" link in its preview frame: the server marks the
// image as an attachment, so it is saved, not shown in the frame; also a
// frame whose own first document is one.
TEST_F(Links, AnAttachmentInAFrameIsSaved) {
    start("attachframe");
    const std::string png = read_file(QUARNEL_E2E_DIR "/pages/attachframe/thumbnail.png");
    for (const char* name : {"photo.png", "direct.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(wait_until([&] { return read_file(downloads() / name) == png; }, 20s)) << errors();
    }
}

// A name longer than a file name may be is shortened, its extension kept,
// to what the file system takes with the engine's ".wkdownload" after it.
TEST_F(Links, ADownloadWithAVeryLongNameIsSavedUnderAShorterOne) {
    start("longname");
    fs::path saved;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& entry : fs::directory_iterator(downloads()))
            if (!entry.path().string().ends_with(".wkdownload")) saved = entry.path();
        return !saved.empty() && fs::file_size(saved) == 64 * (304 + std::string(" contents\n").size());
    }, 20s)) << errors();
    const std::string name = saved.filename().string();
    EXPECT_EQ(name, std::string(244 - 4, 'n') + ".pdf");
    EXPECT_EQ(count_in_errors("not saved"), 0u) << errors();
}

// Nothing can be written to the download folder: the user is told in a
// dialog over the window where the file could not go and why.
TEST_F(Links, ADownloadThatCantBeSavedIsSaid) {
    const int port = start_server();
    auto env = app_environment("http://127.0.0.1:" + std::to_string(port) + "/download/");
    if (::geteuid() == 0) {
        // Root writes through permissions: the folder is a read-only mount,
        // in a mount namespace that ends with the program.
        start_program("/usr/bin/unshare", env,
                      {"-m", "--propagation", "private", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                       downloads().string(), QUARNEL_APP_BINARY});
    } else {
        fs::permissions(downloads(), fs::perms(0555));
        start_app(env);
    }
    EXPECT_FALSE(dialog("Download not saved", 20s).empty()) << errors();
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] \u201Creport.pdf\u201D could not be saved in " + downloads().string() +
                                    ": the folder can't be written to (")) << errors();
    EXPECT_TRUE(fs::is_empty(downloads()));
    fs::permissions(downloads(), fs::perms(0755));
}

TEST_F(Links, RefusedCommandsRejectWithTheirText) {
    start("command");
    ASSERT_TRUE(wait_for_request("message-")) << errors();
    ASSERT_TRUE(wait_for_request("file-"));
    EXPECT_NE(requests().find("message-refused=Command plugin:dialog|message not allowed by ACL\""), std::string::npos)
        << requests();
    EXPECT_NE(requests().find("file-refused=Not allowed to open url file:///etc/passwd"), std::string::npos)
        << requests();
    EXPECT_TRUE(recorded("xdg-open").empty());
}

// The page's question is answered with a key; true proves that a dialog
// was there to take it.
TEST_F(Links, ConfirmAnswersFollowTheKeyPressed) {
    const struct {
        const char* key;
        const char* answer;
    } cases[] = {{"Escape", "confirm=false"}, {"Return", "confirm=true"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        fs::remove(request_log());
        start("confirm");
        const std::string window = window_id();
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(wait_for_request("asking=1")) << requests();
        // The engine's dialog dims the white page around itself.
        ASSERT_TRUE(wait_until([&] { return colour_at(window, 5, 5) != "#ffffff"; }, 10s)) << colour_at(window, 5, 5);
        xdotool("windowfocus --sync " + window);
        xdotool("key --window " + window + " " + c.key);
        EXPECT_TRUE(wait_for_request(c.answer)) << requests();
        stop_app();
    }
}

}  // namespace
}  // namespace e2e
