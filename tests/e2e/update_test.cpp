// Updating itself as a user sees it: the page asks for a check, "Update
// ready" is answered "Restart Now", the AppImage file is replaced and the new
// program starts with the same arguments.
#include <sys/stat.h>

#include "e2e/app_fixture.hpp"
#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"

namespace e2e {
namespace {

constexpr const char* secret_key = QUARNEL_TEST_SECRET_KEY;

std::string sign(const fs::path& file, const fs::path& key) {
    const std::string signature_file = file.string() + ".minisig";
    quarnel::test::run_or_throw({"minisign", "-S", "-s", key.string(), "-m", file.string(), "-x", signature_file,
                                 "-t", "timestamp:1765843200\tfile:" + file.filename().string() + "\tversion:0.2.0"});
    return quarnel::test::base64_encode(read_file(signature_file));
}

class SelfUpdate : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(std::string(secret_key).empty()) << "needs a build with QUARNEL_TEST_SIGNING_KEY=ON";
        appimage_ = appimage_copy();
        old_bytes_ = read_file(appimage_);
    }

    // Offers 0.2.0 (the new-version program) signed with the given key.
    void offer_new_version(const fs::path& key) {
        const fs::path package = updates_.static_dir() / "packages" / "Quarnel_Mail-0.2.0.AppImage";
        fs::create_directories(package.parent_path());
        fs::copy_file(QUARNEL_NEW_VERSION_BINARY, package);
        new_bytes_ = read_file(package);
        const nlohmann::json manifest = {
            {"version", "v0.2.0"},
            {"pub_date", "2026-12-16T09:00:00+01:00"},
            {"platforms",
             {{"linux-x86_64-appimage",
               {{"url", updates_.base_url() + "/packages/Quarnel_Mail-0.2.0.AppImage"}, {"signature", sign(package, key)}}}}}};
        updates_.set_routes({{"/api/updates/quarnel-mail/linux/x86_64/0.1.0-build.9",
                              {{"status", 200}, {"body", manifest.dump()}}}});
    }

    // appimage: what APPIMAGE names (the running file unless another
    // program's value was inherited).
    void start_as_appimage(std::optional<fs::path> appimage = std::nullopt) {
        const int port = start_server();
        auto env = appimage_environment("http://127.0.0.1:" + std::to_string(port) + "/update/", updates_);
        if (appimage) env["APPIMAGE"] = appimage->string();
        env["NEW_VERSION_RECORD"] = record_.string();
        start_program(appimage_, env, {"--alpha", "two words"});
    }

    quarnel::test::TestServer updates_;
    TempDir folder_;
    fs::path appimage_;
    fs::path record_ = folder_.path() / "new-version.record";
    std::string old_bytes_;
    std::string new_bytes_;
};

TEST_F(SelfUpdate, RestartNowInstallsTheNewVersionAndStartsItWithTheSameArguments) {
    offer_new_version(secret_key);
    start_as_appimage();
    ASSERT_TRUE(wait_for_request("updates=true")) << errors();

    const std::string question = dialog("Update ready");
    ASSERT_FALSE(question.empty()) << errors();
    xdotool("windowfocus --sync " + question);
    xdotool("key --window " + question + " Return");

    ASSERT_TRUE(wait_until([&] { return !read_file(record_).empty(); }, 30s)) << errors();
    EXPECT_EQ(read_file(record_), "version 0.2.0\n--alpha\ntwo words\n");
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
    EXPECT_TRUE(read_file(appimage_) == new_bytes_);
    struct stat info {};
    ASSERT_EQ(stat(appimage_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// Not started from an AppImage mount, the running file is the one replaced,
// and the one started again, whatever an inherited APPIMAGE names. The new
// version renames its whole record into place: what is seen is all it wrote,
// and a start of the other program would have written its own.
TEST_F(SelfUpdate, RestartStartsTheFileThatWasReplacedNotAnInheritedAppImage) {
    const fs::path other = folder_.path() / "Other.AppImage";
    write_file(other, "#!/bin/sh\necho other >> '" + record_.string() + "'\n", fs::perms::owner_all);
    offer_new_version(secret_key);
    start_as_appimage(other);
    const std::string question = dialog("Update ready");
    ASSERT_FALSE(question.empty()) << errors();
    xdotool("windowfocus --sync " + question);
    xdotool("key --window " + question + " Return");

    ASSERT_TRUE(wait_until([&] { return !read_file(record_).empty(); }, 30s)) << errors();
    EXPECT_EQ(read_file(record_), "version 0.2.0\n--alpha\ntwo words\n");
    EXPECT_TRUE(read_file(appimage_) == new_bytes_);
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
}

TEST_F(SelfUpdate, BadSignatureSaysTheCheckFailedAndLeavesTheFileAlone) {
    TempDir other;
    quarnel::test::MinisignKeys stranger(other.path());
    offer_new_version(other.path() / "minisign.key");
    start_as_appimage();

    EXPECT_FALSE(dialog("Update check failed").empty()) << errors();
    EXPECT_TRUE(wait_for_error_line(
        "[updates] The signature was created with a different key than the one provided\n")) << errors();
    EXPECT_TRUE(read_file(appimage_) == old_bytes_);
    struct stat info {};
    ASSERT_EQ(stat(appimage_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(dialog_absent("Update ready"));
    EXPECT_TRUE(read_file(record_).empty());
}

}  // namespace
}  // namespace e2e
