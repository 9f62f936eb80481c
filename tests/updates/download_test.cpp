/*
 * Checks which announced versions count as an update and what a failed download leaves behind. The
 * version rule is called directly with pairs of versions. The download tests put an address in the
 * environment, run against a fake app, then look at the returned error and at what the app
 * recorded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_app.hpp"
#include "updates/updates.hpp"

namespace quarnel::updates {
namespace {

using testing::FakeApp;
using testing::check_failed_body;
using testing::ScopedEnv;

// ASSERT can't be used in a function that returns a value, so a failed parse marks the test as
// failed and yields a default version.
semver::Version version_of(const std::string& text) {
    Result<semver::Version> parsed = semver::parse(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    return parsed.ok() ? *parsed : semver::Version{};
}

TEST(VersionRuleTest, AnyDifferenceIsAnUpdate) {
    struct Case {
        std::string running;
        std::string announced;
        bool update;
    };
    // Semver precedence ignores build metadata, so a comparison by order would call 1.2.3+a and
    // 1.2.3+b equal; the rule has to tell them apart.
    const Case cases[] = {
        {"1.2.3", "1.2.3", false},
        {"0.1.0-build.9", "0.1.0-build.9", false},
        {"1.2.3+linux.7", "1.2.3+linux.7", false},
        {"1.2.3", "1.2.4", true},
        {"1.2.3", "1.3.0", true},
        {"1.2.3", "2.0.0", true},
        {"1.2.3", "1.2.2", true},  // a lower release moves users back
        {"1.2.3", "0.9.0", true},
        {"1.2.3-beta.1", "1.2.3", true},
        {"1.2.3", "1.2.3-rc.1", true},
        {"1.2.3+a", "1.2.3+b", true},  // build metadata alone
        {"1.2.3", "1.2.3+b", true},
    };
    const update_client::VersionRule rule = version_rule();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running + " -> " + c.announced);
        update_client::UpdateManifest manifest;
        manifest.version = version_of(c.announced);
        EXPECT_EQ(rule(version_of(c.running), manifest), c.update);
    }
}

class DownloadTest : public ::testing::Test {
protected:
    ScopedEnv appimage{"APPIMAGE", "/opt/quarnel/Quarnel_Mail.AppImage"};
    ScopedEnv updates_url{"QUARNEL_UPDATES_URL"};
    void TearDown() override { fake_app->forget_dialogs(); }

    std::shared_ptr<FakeApp> fake_app = std::make_shared<FakeApp>();
    AppHandle app = fake_app;
};

TEST_F(DownloadTest, BadUpdateAddressEndsTheCheckWithItsText) {
    // Without its slash this base is empty, so the address starts at /api.
    updates_url.set("/");
    DownloadOutcome outcome = download(app);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    const std::string error = std::get<Error>(outcome).text;
    EXPECT_TRUE(error.starts_with(
        "bad update URL /api/updates/quarnel-mail/{{target}}/{{arch}}/{{current_version}}?build=9: "))
        << error;

    ::testing::internal::CaptureStderr();
    // Capturing starts after the download above, so stderr holds only this check's line. The
    // dialogs are read without waiting: check must have shown its dialog before it returns.
    check(app, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[updates] " + error + "\n");
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // A bad address is a setting to change, not a connection to check.
    EXPECT_EQ(dialogs[0].dialog.body, check_failed_body(ErrorKind::configuration, error));
    EXPECT_FALSE(app->updates().pending_version());
}

TEST_F(DownloadTest, ClientRefusalIsPassedOnUnchanged) {
    // Plain http makes a well-formed endpoint, so the refusal comes from the client and carries no
    // "bad update URL" prefix.
    updates_url.set("http://127.0.0.1:9");
    fake_app->settings.current_version = version_of("0.1.0-build.9");
    DownloadOutcome outcome = download(app);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_EQ(std::get<Error>(outcome).text,
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_FALSE(app->updates().pending_version());
}

}  // namespace
}  // namespace quarnel::updates
