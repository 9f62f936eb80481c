// The real program against an update service that works against it: the
// page asks for a check, the service answers with a crashing, downgrading or
// flooding reply. The program must keep running, name the fault on its
// "[updates] " line, never send a request over plain http, and keep its peak
// memory bounded: the program's own share stays well under 256 MiB, plus
// the package limit while a package arrives.
#include <fstream>
#include <string>

#include "e2e/app_fixture.hpp"
#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"

namespace e2e {
namespace {

// Well-formed and of the build's test key, so that the package download
// starts (the signature is checked first); no package matches it.
std::string placeholder_signature(const fs::path& folder) {
    const fs::path file = folder / "placeholder-package";
    std::ofstream(file) << "placeholder";
    const std::string signature_file = file.string() + ".minisig";
    quarnel::test::run_or_throw({"minisign", "-S", "-s", QUARNEL_TEST_SECRET_KEY, "-m", file.string(), "-x",
                                 signature_file, "-t", "timestamp:1\tversion:0.2.0"});
    return quarnel::test::base64_encode(read_file(signature_file));
}

constexpr std::uint64_t mib = 1024 * 1024;

// Peak resident memory of a process (VmHWM), in bytes; 0 when unknown.
std::uint64_t peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

class HostileUpdate : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        mail_port_ = start_server();
    }

    // Starts the program as an AppImage; its page asks for a check at once.
    void start_as_appimage() {
        start_program(appimage_copy(),
                      appimage_environment("http://127.0.0.1:" + std::to_string(mail_port_) + "/update/", service_));
    }

    std::string manifest_path() const { return "/api/updates/quarnel-mail/linux/x86_64/0.1.0-build.9"; }

    quarnel::test::TestServer service_;
    quarnel::test::TestServer plain_{quarnel::test::TestServer::Mode::plain_http};
    TempDir folder_;
    int mail_port_ = 0;
};

TEST_F(HostileUpdate, TheProgramSurvivesAndNamesEachFault) {
    const std::string deep = R"({"version": "0.2.0", "url": "https://d.example/p", "signature": "c2ln", "x": )" +
                             std::string(300000, '[') + std::string(300000, ']') + "}";
    const std::string plain_manifest = plain_.base_url() + manifest_path();
    const nlohmann::json endless_release = {
        {"version", "0.2.0"}, {"url", service_.base_url() + "/package"}, {"signature", placeholder_signature(folder_.path())}};
    const std::string ellipsis = "\xE2\x80\xA6";
    const nlohmann::json long_version = {
        {"version", std::string(4 * mib - 1000, 'x')}, {"url", service_.base_url() + "/package"}, {"signature", "c2ln"}};
    const nlohmann::json long_signature = {
        {"version", "0.2.0"}, {"url", service_.base_url() + "/package"}, {"signature", std::string(2796200, '/')}};
    struct Case {
        const char* name;
        nlohmann::json routes;  // the manifest's route and what it needs
        std::string want_line;
        std::uint64_t memory_bound;
        // From the line on standard error to the "Update check failed" dialog.
        std::chrono::milliseconds dialog_within = 10s;
    } cases[] = {
        // Text from the service reaches the line and the dialog cut short,
        // so the dialog is laid out at once.
        {"a version of 4 MiB", {{manifest_path(), {{"body", long_version.dump()}}}},
         "[updates] Invalid version \"" + std::string(200, 'x') + ellipsis + "\"", 256 * mib, 2s},
        {"a signature of 2 MiB that isn't UTF-8",
         {{manifest_path(), {{"body", long_signature.dump()}}}, {"/package", {{"body", "package"}}}},
         "[updates] The Base64 text \"" + std::string(200, '/') + ellipsis + "\" does not decode to UTF-8 text",
         256 * mib, 2s},
        {"a member nested 300,000 levels deep",
         {{manifest_path(), {{"body", deep}}}},
         "[updates] the update manifest is nested deeper than the limit of 128 levels\n", 256 * mib},
        {"a redirect to plain http",
         {{manifest_path(), {{"status", 302}, {"headers", {{"Location", plain_manifest}}}}}},
         "[updates] the server redirected an https request to `" + plain_manifest + "`", 256 * mib},
        {"a 50 MB manifest",
         {{manifest_path(), {{"fill", 50 * 1000 * 1000}}}},
         "[updates] the update manifest is larger than the limit of 4 MiB\n", 256 * mib},
        {"a package without length and without end",
         {{manifest_path(), {{"body", endless_release.dump()}}}, {"/package", {{"endless", true}}}},
         "[updates] the update package is larger than the limit of 512 MiB\n", 512 * mib + 256 * mib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.set_routes(c.routes);
        start_as_appimage();
        ASSERT_TRUE(wait_for_error_line(c.want_line, 90s)) << errors().substr(0, 2000);
        EXPECT_TRUE(wait_until([&] { return !dialog_absent("Update check failed"); }, c.dialog_within));
        const std::string all = errors();
        const std::size_t line_start = all.find(c.want_line);
        const std::size_t line_end = all.find('\n', line_start);
        EXPECT_LT(line_end - line_start, 1100u) << "the [updates] line quotes outside text only in short pieces";
        EXPECT_EQ(app().wait_exit(500ms), -1) << "the program ended";
        const std::uint64_t peak = peak_memory(app().pid());
        std::printf("[ measured ] %s: VmHWM %llu MiB\n", c.name, static_cast<unsigned long long>(peak / mib));
        EXPECT_GT(peak, 0u);
        EXPECT_LT(peak, c.memory_bound);
        stop_app();
    }
    EXPECT_TRUE(plain_.requests().empty());
}

// Closing the window while a check receives a slow manifest: the check ends
// with the program, at once, and the program ends with status 0 (in the
// sanitizer build with no report about threads outliving main).
TEST_F(HostileUpdate, QuittingDuringACheckEndsAtOnce) {
    service_.set_routes({{manifest_path(), {{"body", std::string(200000, ' ')}, {"trickle", 1100}}}});
    start_as_appimage();
    ASSERT_TRUE(wait_until([&] { return !service_.requests().empty(); }, 60s)) << errors();
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    const auto asked = std::chrono::steady_clock::now();
    ask_window_to_close(window);
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("[ measured ] quitting during a check: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, 5s);
    EXPECT_EQ(errors().find("[updates]"), std::string::npos) << errors();
    EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
}

}  // namespace
}  // namespace e2e
