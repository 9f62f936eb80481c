/*
 * Checks the JavaScript that the program generates for its pages, in two ways. The first test
 * writes the scripts to a temporary folder and has Node.js run them in a harness, whose exit
 * status and printed output decide the result. The second looks into the script texts for the
 * values that must have been filled in, so it needs no Node.js.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "main/temp_folder.hpp"
#include "page_integration/page_integration.hpp"

namespace quarnel::page_integration {
namespace {

namespace fs = std::filesystem;
using quarnel::testing::TempFolder;

// Searches the PATH folders in order, so an earlier folder wins; within one folder "node" comes
// before "nodejs". With PATH unset there is no folder to search and the result is empty.
std::optional<fs::path> find_node() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        for (const char* name : {"node", "nodejs"})
            if (::access((fs::path(folder) / name).c_str(), X_OK) == 0) return fs::path(folder) / name;
    return std::nullopt;
}

TEST(PageScripts, BehaveAsPromisedInAStandInWindow) {
    const std::optional<fs::path> node = find_node();
    ASSERT_TRUE(node) << "node is not on PATH; scripts/deps test installs it (package nodejs)";
    TempFolder folder;
    // The harness gets the same key on its command line that the relay script carries.
    const std::string key = make_run_key();
    folder.write("bridge.js", command_bridge_script());
    folder.write("relay.js", command_relay_script(key));
    // The harness's links to these two origins are the app's own.
    const auto places = links::Places::from_values("https://mail.example/", "https://auth.example:8443/");
    folder.write("link_click.js", link_click_script(places));
    const fs::path output = folder / "output.txt";
    // Output is sent to the file first and errors are then joined to it, so a failing check can
    // show both.
    const std::string command = node->string() + " " + QUARNEL_PAGE_SCRIPTS_HARNESS + " " +
                                (folder / "bridge.js").string() + " " + (folder / "relay.js").string() + " " +
                                (folder / "link_click.js").string() + " " + key + " " +
                                std::to_string(most_message_bytes) + " > " + output.string() + " 2>&1";
    // Waits for the harness to end, so the file is complete when it is read.
    const int status = std::system(command.c_str());
    std::ifstream file(output);
    const std::string printed{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(status, 0) << printed;
    // Status 0 alone would also fit a harness that stopped early without an error.
    EXPECT_NE(printed.find("all checks passed"), std::string::npos) << printed;
}

TEST(PageScripts, CarryTheKeyTheChannelAndTheSchemesAsLiterals) {
    // A key with a quote and a backslash shows that it is escaped: a"b\c has to appear as
    // "a\"b\\c".
    const std::string script = command_relay_script("a\"b\\c");
    EXPECT_NE(script.find(R"("a\"b\\c")"), std::string::npos);
    EXPECT_NE(script.find("messageHandlers[\"" + std::string(message_handler_name) + "\"]"), std::string::npos);
    EXPECT_NE(script.find("const mostCharacters = " + std::to_string(most_message_bytes) + ";"), std::string::npos);
    // Every placeholder filled in; the entry point's own name stays.
    for (const std::string& filled : {script, command_bridge_script(), leave_watch_script(), leave_relay_script()})
        for (std::size_t at = filled.find("__QUARNEL_"); at != std::string::npos; at = filled.find("__QUARNEL_", at + 1))
            EXPECT_EQ(filled.compare(at, 18, "__QUARNEL_INVOKE__"), 0) << filled.substr(at, 40);

    const std::string link_click =
        link_click_script(links::Places::from_values("http://127.0.0.1:8080/app/", "https://auth.example/"));
    EXPECT_NE(link_click.find("plugin:opener|open_url"), std::string::npos);
    EXPECT_EQ(link_click.find("__QUARNEL_OUTSIDE_PROTOCOLS__"), std::string::npos);
    // Rebuilds the expected list in the order of outside_schemes. The length is 1 only before the
    // first entry, which therefore gets no comma: http and tel would give ["http:","tel:"].
    std::string protocols = "[";
    for (const std::string_view scheme : links::outside_schemes)
        protocols += (protocols.size() > 1 ? ",\"" : "\"") + std::string(scheme) + ":\"";
    EXPECT_NE(link_click.find("const outsideProtocols = " + protocols + "];"), std::string::npos) << link_click;
    // Just the origins are carried over: "/app/" is dropped and port 8080 stays.
    EXPECT_NE(link_click.find(R"(const appOrigins = ["http://127.0.0.1:8080","https://auth.example"];)"),
              std::string::npos) << link_click;
}

}  // namespace
}  // namespace quarnel::page_integration
