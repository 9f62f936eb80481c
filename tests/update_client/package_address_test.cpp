// The client's rule for package addresses (https only, as the URL parser
// reads the scheme), on the cases that scripts/release's copy of the rule is
// tested with (tests/package/url_base_cases.json): both must agree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "links/url.hpp"
#include "update_client/http.hpp"

namespace quarnel {
namespace {

TEST(PackageAddress, TheClientAgreesWithTheReleaseScriptOnEveryUrlBase) {
    std::ifstream file(QUARNEL_URL_BASE_CASES);
    ASSERT_TRUE(file) << QUARNEL_URL_BASE_CASES;
    const auto cases = nlohmann::json::parse(file);
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        const std::string base = c.at("base");
        SCOPED_TRACE(c.at("why").get<std::string>() + ": " + base);
        // As the release script writes a manifest's package address.
        const auto address = links::parse(base.substr(0, base.find_last_not_of('/') + 1) + "/Quarnel_Mail-x86_64.AppImage");
        const bool fetched = address.ok() && update_client::http::is_https(*address);
        EXPECT_EQ(fetched, c.at("secure").get<bool>());
    }
}

}  // namespace
}  // namespace quarnel
