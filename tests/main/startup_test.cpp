#include "rules/startup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/app_context.hpp"
#include "rules/zoom.hpp"
#include "temp_folder.hpp"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

TEST(OutsideAddresses, LogLinesAndTheProbeCarryNoCredentialsAndStaySmall) {
    const struct Case {
        std::string address;
        std::string logged;  // what a decision-log line shows
        std::string probed;  // what the start-up probe asks
    } cases[] = {
        {"https://mail.example/inbox", "https://mail.example/inbox", "https://mail.example/inbox"},
        // Written into QUARNEL_MAIL_URL: once sent as Basic credentials after a 401.
        {"http://alice:S3cret@127.0.0.1:8080/", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        // A data: address can be megabytes; a log line holds a bounded part.
        {"data:text/html," + std::string(1'000'000, 'a'),
         "data:text/html," + std::string(rules::startup::longest_logged_address - 15, 'a') + "\u2026",
         "data:text/html," + std::string(1'000'000, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 40));
        const auto address = links::parse(c.address);
        ASSERT_TRUE(address);
        EXPECT_EQ(rules::startup::loggable(*address), c.logged);
        EXPECT_EQ(rules::startup::probe_address(*address), c.probed);
    }
}

TEST(Rendering, WithoutAGpuNoCompositingUnlessThePersonChoseOtherwise) {
    using enum rules::startup::Rendering;
    using rules::startup::RenderingFacts;
    const struct Case {
        RenderingFacts facts;
        rules::startup::Rendering want;
    } cases[] = {
        {{.gpu = true}, engine_policy},
        {{.gpu = false}, no_compositing},
        {{.gpu = true, .software_gl_forced = true}, no_compositing},
        // The engine's own switch, to either value, is the person's choice.
        {{.gpu = false, .compositing_chosen = true}, engine_policy},
        {{.gpu = true, .software_gl_forced = true, .compositing_chosen = true}, engine_policy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.facts.gpu) + std::to_string(c.facts.software_gl_forced) +
                     std::to_string(c.facts.compositing_chosen));
        EXPECT_EQ(rules::startup::choose_rendering(c.facts), c.want);
    }
}

TEST(SpellChecking, LanguagesComeFromTheLocale) {
    struct Case {
        std::optional<std::string> language;
        std::optional<std::string> lang;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {std::nullopt, "en_US.UTF-8", {"en_US"}},
        {std::nullopt, "de_DE@euro", {"de_DE"}},
        {"fr_FR:en_GB", "de_DE.UTF-8", {"fr_FR", "en_GB", "de_DE"}},
        {"en_US:en_US.UTF-8", "en_US.UTF-8", {"en_US"}},  // each once
        {"::", "pt_BR", {"pt_BR"}},                        // empty entries skipped
        {std::nullopt, "C.UTF-8", {}},                     // no language
        {"POSIX", "C", {}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.value_or("(unset)") + " / " + c.lang.value_or("(unset)"));
        EXPECT_EQ(rules::startup::spell_checking_languages(c.language, c.lang), c.want);
    }
}

TEST(StartPage, AddressCarriesStateAndReturnAddress) {
    using rules::startup::StartPage;
    EXPECT_EQ(rules::startup::start_page_address(StartPage::connecting, std::nullopt),
              "quarnel-asset://localhost/index.html");
    EXPECT_EQ(rules::startup::start_page_address(StartPage::connecting, "https://mail.quarnel.com/inbox?id=4&x=%41#top"),
              "quarnel-asset://localhost/index.html?return=https%3A%2F%2Fmail.quarnel.com%2Finbox%3Fid%3D4%26x%3D%2541%23top");
    EXPECT_EQ(rules::startup::start_page_address(StartPage::offline, "http://127.0.0.1:8/"),
              "quarnel-asset://localhost/index.html?state=offline&return=http%3A%2F%2F127.0.0.1%3A8%2F");
    EXPECT_EQ(rules::startup::start_page_address(StartPage::stay_offline, std::nullopt),
              "quarnel-asset://localhost/index.html?state=stay");
    EXPECT_EQ(rules::startup::start_page_address(StartPage::answered, std::nullopt),
              "quarnel-asset://localhost/index.html?state=answered");
}

TEST(StartPage, ProgramsProbeIsUsedOnlyWhereThePolicySurelyAdmitsIt) {
    const std::string policy =
        "default-src 'self'; connect-src https://mail.quarnel.com http://localhost:* http://127.0.0.1:*; "
        "img-src 'self' data:";
    struct Case {
        const char* address;
        std::string policy;
        bool admitted;
    };
    const Case cases[] = {
        {"https://mail.quarnel.com/", policy, true},
        {"https://mail.quarnel.com:443/inbox?x=1", policy, true},  // the default port is no port
        {"http://127.0.0.1:8080/", policy, true},
        {"http://localhost/", policy, true},
        {"https://mail.quarnel.com:8443/", policy, false},  // no port in the source: the default only
        {"http://mail.quarnel.com/", policy, false},  // another scheme
        {"https://127.0.0.1:8080/", policy, false},
        {"https://mail.quarnel.co/", policy, false},  // the source is no prefix match
        {"https://mail.quarnel.com.example/", policy, false},
        {"https://other.example/", policy, false},
        {"http://127.0.0.1:8080/", "default-src 'self'; img-src http://127.0.0.1:*", false},  // no connect-src
        {"http://127.0.0.1:8080/", "connect-src http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8081/", "connect-src http://127.0.0.1:8080", false},
        // Forms left to the real policy: a wildcard host, a path, a keyword.
        {"https://mail.quarnel.com/", "connect-src https://*.quarnel.com", false},
        {"https://mail.quarnel.com/", "connect-src https://mail.quarnel.com/app/", false},
        {"https://mail.quarnel.com/", "connect-src *", false},
        {"https://mail.quarnel.com/", "connect-src-elem https://mail.quarnel.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " under " + c.policy);
        EXPECT_EQ(rules::startup::connect_src_admits(c.policy, *links::parse(c.address)), c.admitted);
    }
}

TEST(Timing, LineCarriesWallClockSecondsWithSixDecimals) {
    using std::chrono::system_clock;
    struct Case {
        const char* name;
        system_clock::duration since_epoch;
        const char* want;
    };
    const Case cases[] = {
        {"whole second", 1'765'000'000s, "[timing] 1765000000.000000 window shown\n"},
        // The fraction keeps its leading zeros: 0.000042 s, not 0.42 s.
        {"leading zeros", 1'765'000'000s + 42us, "[timing] 1765000000.000042 window shown\n"},
        {"last microsecond", 1'765'000'000s + 999'999us, "[timing] 1765000000.999999 window shown\n"},
        {"milliseconds only", 7s + 5ms, "[timing] 7.005000 window shown\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules::startup::timing_line("window shown", system_clock::time_point(c.since_epoch)), c.want);
    }
}

TEST(CrashHistory, ThreeEndsWithinAMinuteAreTooMany) {
    rules::startup::CrashHistory history;
    const auto start = rules::startup::CrashHistory::Clock::time_point{} + 1h;
    EXPECT_FALSE(history.record_and_check(start));
    EXPECT_FALSE(history.record_and_check(start + 30s));
    EXPECT_FALSE(history.record_and_check(start + 61s));  // the first one has aged out
    EXPECT_TRUE(history.record_and_check(start + 62s));
    EXPECT_TRUE(history.record_and_check(start + 63s));
    EXPECT_FALSE(history.record_and_check(start + 10min));
}

TEST(Zoom, StepsUpAndDownAndStopsAtTheEnds) {
    EXPECT_DOUBLE_EQ(rules::zoom::larger(1.0), 1.1);
    EXPECT_DOUBLE_EQ(rules::zoom::smaller(1.0), 0.9);
    EXPECT_DOUBLE_EQ(rules::zoom::larger(1.2), 1.25);   // between steps: the next one
    EXPECT_DOUBLE_EQ(rules::zoom::smaller(1.2), 1.1);
    EXPECT_DOUBLE_EQ(rules::zoom::larger(4.0), 4.0);
    EXPECT_DOUBLE_EQ(rules::zoom::smaller(0.3), 0.3);
    double level = 1.0;
    for (int i = 0; i < 3; ++i) level = rules::zoom::larger(level);
    for (int i = 0; i < 3; ++i) level = rules::zoom::smaller(level);
    EXPECT_DOUBLE_EQ(level, 1.0);
}

TEST(Zoom, LevelSurvivesInItsFileAndBadFilesMeanTheDefault) {
    testing::TempFolder folder;
    const auto file = folder / "data" / "zoom";
    EXPECT_DOUBLE_EQ(rules::zoom::read_level(file), 1.0);  // no file yet
    ASSERT_TRUE(rules::zoom::write_level(file, 1.25));
    EXPECT_DOUBLE_EQ(rules::zoom::read_level(file), 1.25);
    ASSERT_TRUE(rules::zoom::write_level(file, 0.9));
    EXPECT_DOUBLE_EQ(rules::zoom::read_level(file), 0.9);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file left behind";

    for (const char* text : {"", "abc", "1.3\n", "1e308", "-1", "0.9 0.9"}) {
        SCOPED_TRACE(text);
        folder.write("bad", text);
        EXPECT_DOUBLE_EQ(rules::zoom::read_level(folder / "bad"), 1.0);
    }
}

TEST(Zoom, UnwritableFolderIsAnErrorText) {
    auto written = rules::zoom::write_level("/proc/no-such-folder/zoom", 1.1);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("/proc/no-such-folder/zoom"), std::string::npos) << written.error();
}

TEST(AppContext, BuiltFromTheEmbeddedConfiguration) {
    auto context = rules::build_app_context();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->product_name, "Quarnel Mail");
    EXPECT_EQ(context->identifier, "com.quarnel.Mail");
    EXPECT_EQ(context->version.to_string(), context->version_text);
    EXPECT_NE(context->content_security_policy.find("'sha256-"), std::string::npos);
    EXPECT_FALSE(context->updater_public_key.empty());
    EXPECT_FALSE(context->icon_png.empty());

    auto broken = rules::build_app_context_with_version("1.2");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("the embedded version \"1.2\" is invalid: ", 0), 0u) << broken.error();
}

}  // namespace
}  // namespace quarnel
