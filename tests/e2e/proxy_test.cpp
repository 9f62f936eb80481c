// Behind a company proxy that only the desktop's settings name: the update
// check goes through it, as the web view's requests do; where the desktop
// says direct, it doesn't.
#include "e2e/app_fixture.hpp"
#include "support/test_ca.hpp"

namespace e2e {
namespace {

// "You're up to date", as a pattern that the fixture's shell quoting can
// carry.
constexpr const char* up_to_date = "You.re up to date";

class DesktopProxy : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        mail_port_ = start_server();
        proxy_port_ = start_proxy();
        // No update: a requested check then says so in a dialog.
        service_.set_routes({{"/api/updates/quarnel-mail/linux/x86_64/0.1.0-build.9", {{"status", 204}}}});
    }

    int start_proxy() {
        return start_helper({QUARNEL_PYTHON, QUARNEL_E2E_DIR "/connect_proxy.py", "--log", proxy_log().string()},
                            "proxy");
    }

    // The desktop's proxy settings as GNOME keeps them, in a settings file
    // of the user's instead of the desktop's settings service. The mail page
    // is on localhost, which the settings leave out, so that only the
    // update service is reached through the proxy.
    void set_desktop_proxy(const std::string& mode) {
        const std::string server = "host='127.0.0.1'\nport=" + std::to_string(proxy_port_) + "\n";
        write_file(home() / ".config" / "glib-2.0" / "settings" / "keyfile",
                   "[system/proxy]\nmode='" + mode + "'\nignore-hosts=['localhost']\n"
                   "[system/proxy/http]\n" + server + "[system/proxy/https]\n" + server);
    }

    void start_as_appimage() {
        auto env = appimage_environment("http://localhost:" + std::to_string(mail_port_) + "/update/", service_);
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY", "GIO_USE_PROXY_RESOLVER"}) {
            env.erase(name);
        }
        env["GSETTINGS_BACKEND"] = "keyfile";
        env["XDG_CURRENT_DESKTOP"] = "GNOME";
        start_program(appimage_copy(), env);
    }

    fs::path proxy_log() const { return folder_.path() / "proxy.log"; }

    quarnel::test::TestServer service_;
    TempDir folder_;
    int mail_port_ = 0;
    int proxy_port_ = 0;
};

TEST_F(DesktopProxy, UpdateCheckGoesThroughTheDesktopsProxyUnlessItSaysDirect) {
    struct Case {
        const char* mode;
        bool through_proxy;
    } cases[] = {
        {"manual", true},
        {"none", false},  // the resolver answers direct://
    };
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(service_.port()) + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        write_file(proxy_log(), "");
        set_desktop_proxy(c.mode);
        const std::size_t asked_before = service_.requests().size();
        start_as_appimage();
        ASSERT_FALSE(dialog(up_to_date).empty()) << errors() << read_file(proxy_log());
        EXPECT_EQ(service_.requests().size(), asked_before + 1);
        EXPECT_EQ(read_file(proxy_log()).find(tunnel) != std::string::npos, c.through_proxy) << read_file(proxy_log());
        stop_app();
        ASSERT_TRUE(wait_until([&] { return dialog_absent(up_to_date); }, 10s));
    }
}

}  // namespace
}  // namespace e2e
