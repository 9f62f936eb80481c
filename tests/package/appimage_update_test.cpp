// The self-update of a real AppImage, end to end: this build's AppImage
// (version A), started through its runtime under the X server, is offered
// the AppImage of the next version (B), signed by scripts/release, by a local
// HTTPS update service; "Restart Now" replaces the file with B's exact bytes
// and the program that starts from it is B. The runtime mounts with FUSE
// where this machine allows it, else it extracts and runs.
#include "appimage_update_fixture.hpp"

namespace e2e {
namespace {

TEST_F(AppImageUpdate, RestartNowReplacesTheFileWithTheNextVersionWhichThenRuns) {
    offer_next_version(QUARNEL_TEST_SECRET_KEY);
    start_appimage();
    ASSERT_TRUE(wait_for_request("version=" + current_version + "&updates=true", 30s)) << errors();

    const std::string question = dialog("Update ready");
    ASSERT_FALSE(question.empty()) << errors();
    xdotool("windowfocus --sync " + question);
    xdotool("key --window " + question + " Return");

    EXPECT_TRUE(wait_for_request("version=" + next_version + "&updates=true", 40s)) << errors();
    EXPECT_EQ(app().wait_exit(10s), 0) << errors();
    EXPECT_TRUE(read_file(appimage_) == new_bytes_) << "the AppImage file does not hold the next version";
    EXPECT_EQ(mode_of(appimage_), 0755u);
}

}  // namespace
}  // namespace e2e
