// Whole update flows with the real update client and installer: a local
// HTTPS update service, real minisign signatures and an AppImage file in a
// temporary folder that the installation replaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fake_app.hpp"
#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"
#include "updates/updates.hpp"

namespace quarnel::updates {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::check_failed_body;
using testing::install_failed_words;
using testing::ScopedEnv;

// The last part of manifest_path repeats this version, and SetUp() parses it into the app's
// settings, so both constants have to change together.
constexpr char running_version[] = "0.1.0-build.9";
constexpr char manifest_path[] = "/api/updates/quarnel-mail/linux/x86_64/0.1.0-build.9";
// AppImages are ELF executables; the installer refuses anything else.
constexpr char old_program[] = "\x7f" "ELF old program";
// The literal is split after \x7f because a hex escape swallows every hex digit that follows, and
// the E of ELF is one. The text differs from old_program, so reading the file back shows which of
// the two is in place.
constexpr char new_program[] = "\x7f" "ELF new program";

// The server and the key pairs are made once for the suite and shared; the folder, the
// environment, the app and its dialogs are new for each test. A test calls publish(), then runs a
// check and answers the recorded dialog through its on_answer.
class FlowTest : public ::testing::Test {
protected:
    // The server comes first because both key pairs are written into its folder. gtest runs this
    // before it constructs a fixture, so the member initialisers below can already use server_.
    static void SetUpTestSuite() {
        server_ = new test::TestServer();
        keys_ = new test::MinisignKeys(server_->folder());
        other_keys_ = new test::MinisignKeys(server_->folder(), "other");
    }
    // Reverse order of creation: the keys were made in the server's folder and go before it.
    static void TearDownTestSuite() {
        delete other_keys_;
        delete keys_;
        delete server_;
    }

    void SetUp() override {
        test::write_text(program_file(), old_program);
        std::filesystem::permissions(program_file(), std::filesystem::perms::owner_all);
        Result<semver::Version> current = semver::parse(running_version);
        ASSERT_TRUE(current.ok());
        fake_app->settings.current_version = *current;
        fake_app->settings.public_key = keys_->public_key_base64();
        // publish() writes a version field into the signed comment of each package, which this
        // setting goes with.
        fake_app->settings.require_signed_version = true;
        fake_app->settings.executable_path = program_file();
        fake_app->settings.package_kind = installer::PackageKind::appimage;
    }

    std::filesystem::path program_file() const { return folder.path() / "Quarnel_Mail.AppImage"; }

    // Publishes `version` with a package signed by `signer`.
    void publish(const std::string& version, const std::string& package, const test::MinisignKeys& signer) const {
        // The package lies in the served folder under the very name the manifest's url ends in, so
        // the two have to agree.
        const auto package_file = server_->static_dir() / "new.AppImage";
        test::write_text(package_file, package);
        const std::string signature =
            signer.sign(package_file, "timestamp:1\tfile:new.AppImage\tversion:" + version);
        const json manifest = {
            {"version", version},
            {"url", server_->base_url() + "/new.AppImage"},
            {"signature", signature},
        };
        server_->set_routes({{manifest_path, {{"status", 200}, {"body", manifest.dump()}}}});
    }

    // The dialogs are read as soon as check() returns, without waiting, so these tests also rely
    // on a check showing its result before it returns.
    std::vector<testing::ShownDialog> check_capturing_stderr(std::string& captured) {
        ::testing::internal::CaptureStderr();
        check(app, true);
        captured = ::testing::internal::GetCapturedStderr();
        return fake_app->dialogs();
    }

    static test::TestServer* server_;
    static test::MinisignKeys* keys_;
    static test::MinisignKeys* other_keys_;

    // Has to stay above the ScopedEnv members: members are initialised in the order of
    // declaration, and program_file() needs the folder.
    test::TempFolder folder;
    ScopedEnv appimage{"APPIMAGE", program_file().string()};
    // The address ends in a slash and manifest_path begins with one; the first test expects a
    // requested path in which they aren't doubled.
    ScopedEnv updates_url{"QUARNEL_UPDATES_URL", server_->base_url() + "/"};
    // The HTTP client passes this file to libcurl as its list of authorities, so the test server's
    // certificate is accepted with checking left on.
    ScopedEnv ca_file{"SSL_CERT_FILE", server_->ca_file().string()};
    void TearDown() override { fake_app->forget_dialogs(); }

    // The same object as app below: the code under test gets the AppHandle, while the tests read
    // the recorded dialogs and restarts here.
    std::shared_ptr<FakeApp> fake_app = std::make_shared<FakeApp>();
    AppHandle app = fake_app;
};

test::TestServer* FlowTest::server_ = nullptr;
test::MinisignKeys* FlowTest::keys_ = nullptr;
test::MinisignKeys* FlowTest::other_keys_ = nullptr;

TEST_F(FlowTest, RestartNowInstallsTheDownloadedPackageAndRestarts) {
    publish("1.4.0", new_program, *keys_);
    std::string captured;
    const auto dialogs = check_capturing_stderr(captured);
    EXPECT_EQ(captured, "");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog.title, "Update ready");
    EXPECT_EQ(dialogs[0].dialog.body,
              "Quarnel Mail 1.4.0 is ready. Restart now to finish updating. Or keep working and restart later.");
    // The downloaded package stays pending until the dialog is answered; the answer below takes
    // it.
    EXPECT_EQ(app->updates().pending_version(), "1.4.0");
    const auto requests = server_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front()["path"], std::string(manifest_path) + "?build=9");

    // True stands for restarting now. The test waits for the restart instead of expecting it when
    // the callback returns, and reads the file only after that.
    dialogs[0].on_answer(true);
    EXPECT_EQ(fake_app->wait_for_restarts(1), 1);
    EXPECT_EQ(test::read_text(program_file()), new_program);
    EXPECT_FALSE(app->updates().pending_version());
    EXPECT_EQ(fake_app->dialogs().size(), 1u);
}

// Any announced version that differs from the running one counts as an update, even a lower one or
// one that differs in build metadata alone.
TEST_F(FlowTest, TheVersionRuleDecidesWhatIsAnUpdate) {
    struct Case {
        std::string announced;
        std::string title;
    };
    const Case cases[] = {
        {"0.1.0-build.9", "You're up to date"},
        {"0.1.0-build.9+linux", "Update ready"},  // build metadata alone
        {"0.0.1", "Update ready"},                // lower: users are moved back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        // All cases share one app. This drops the package an earlier case left pending, so that
        // the third case doesn't start with the second one's.
        app->updates().take_pending();
        publish(c.announced, new_program, *keys_);
        std::string captured;
        const auto dialogs = check_capturing_stderr(captured);
        EXPECT_EQ(captured, "");
        ASSERT_FALSE(dialogs.empty());
        // Dialogs pile up over the cases, so the last one belongs to this case.
        EXPECT_EQ(dialogs.back().dialog.title, c.title);
    }
}

TEST_F(FlowTest, SignatureOfAnotherKeyFailsTheCheckAndParksNothing) {
    publish("1.4.0", new_program, *other_keys_);
    std::string captured;
    const auto dialogs = check_capturing_stderr(captured);
    const std::string error = "The signature was created with a different key than the one provided";
    EXPECT_EQ(captured, "[updates] " + error + "\n");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog.title, "Update check failed");
    // Another key's signature is no connection fault: the dialog says what it is.
    EXPECT_EQ(dialogs[0].dialog.body, check_failed_body(ErrorKind::verification, error));
    EXPECT_FALSE(app->updates().pending_version());
    EXPECT_EQ(test::read_text(program_file()), old_program);
}

TEST_F(FlowTest, FailedInstallationKeepsTheOldProgramAndReports) {
    publish("1.4.0", new_program, *keys_);
    // Runs outside the capture, so that the text compared below comes from the installation alone.
    check(app, true);
    ASSERT_EQ(fake_app->dialogs().size(), 1u);
    // The file to replace has gone: the installer can't read it.
    std::filesystem::remove(program_file());

    ::testing::internal::CaptureStderr();
    fake_app->dialogs()[0].on_answer(true);
    const auto dialogs = fake_app->wait_for_dialogs(2);
    // The capture ends once the second dialog is there, so the log line has to be written before
    // that dialog is shown.
    const std::string captured = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].dialog.title, "Update failed");
    ASSERT_TRUE(dialogs[1].dialog.body.starts_with(install_failed_words + "\n\n")) << dialogs[1].dialog.body;
    // The installer's wording isn't fixed here: it is cut out of the dialog, after the two
    // newlines, and must appear unchanged in the log line. The ASSERT above keeps substr() within
    // the text.
    const std::string error = dialogs[1].dialog.body.substr(install_failed_words.size() + 2);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(captured, "[updates] install failed: " + error + "\n");
    EXPECT_EQ(fake_app->restarts(), 0);
    // A failed installation uses up the pending package too.
    EXPECT_FALSE(app->updates().pending_version());
}

}  // namespace
}  // namespace quarnel::updates
