// What pages may ask of the window and what they may not: the start page
// reaches the mail server wherever it is configured; frames of other sites
// never start the desktop's browser by themselves; only the main page of the
// app asks for an update check.
#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

class Frames : public AppFixture {};

TEST_F(Frames, StartPageHandsOverToAMailServerOutsideTheBuiltInList) {
    const int port = start_server({"--host", "127.0.0.2"});
    const std::string mail = "http://127.0.0.2:" + std::to_string(port) + "/";
    start_app(app_environment(mail));
    EXPECT_TRUE(wait_for_error_line("[quarnel-mail] loaded " + mail + "\n")) << errors();
    EXPECT_TRUE(wait_for_request("globals=")) << requests();
}

}  // namespace
}  // namespace e2e
