// The configuration built into the executable.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "app_config_values.hpp"
#include "links/places.hpp"

namespace quarnel::app_config {
namespace {

// The source of the embedded values, read as it is in the source tree.
nlohmann::json app_json() {
    std::ifstream file(std::string(QUARNEL_APP_CONFIG_SOURCE_DIR) + "/app.json");
    const auto parsed = nlohmann::json::parse(file, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "app_config/app.json does not parse";
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

std::vector<std::string> texts(std::span<const std::string_view> views) {
    return {views.begin(), views.end()};
}

// The version may be set when the program is built, so it is not compared
// here; the metainfo test below ties it to the release notes.
TEST(AppConfig, EmbeddedValuesAreThoseOfAppJson) {
    const nlohmann::json source = app_json();
    EXPECT_EQ(product_name(), source.value("productName", ""));
    EXPECT_EQ(identifier(), source.value("identifier", ""));
    EXPECT_EQ(package_name(), source.value("packageName", ""));
    EXPECT_EQ(description(), source.value("description", ""));
    EXPECT_EQ(default_update_base(), source.value("defaultUpdateBase", ""));
    EXPECT_EQ(values::frontend_dist, source.value("frontendDist", ""));
    EXPECT_EQ(texts(values::authors), source.value("authors", std::vector<std::string>{}));
    EXPECT_EQ(texts(values::bundle_icons), source.value("bundleIcons", std::vector<std::string>{}));
    // Directives joined by "; ", sources by blanks, in the order of app.json.
    std::string policy;
    for (const auto& directive : source.at("contentSecurityPolicy")) {
        if (!policy.empty()) policy += "; ";
        for (std::size_t i = 0; i < directive.size(); ++i) policy += (i ? " " : "") + directive[i].get<std::string>();
    }
    EXPECT_EQ(content_security_policy(), policy);
}

TEST(AppConfig, PolicyConnectsToTheDefaultMailOriginAndLocalServers) {
    // The policy is fixed at build time; it must name the mail web app's
    // default origin, the default address without its "/".
    std::string origin(links::default_mail_address);
    origin.pop_back();
    EXPECT_NE(content_security_policy().find("connect-src " + origin + " "), std::string::npos);
    EXPECT_NE(content_security_policy().find("http://localhost:*"), std::string::npos);
    EXPECT_NE(content_security_policy().find("http://127.0.0.1:*"), std::string::npos);
}

TEST(AppConfig, UpdaterSettingsCarryTheConfiguredKey) {
    EXPECT_EQ(updater_public_key(), QUARNEL_EXPECTED_UPDATER_PUBKEY);
    EXPECT_EQ(updater_public_key().size() % 4, 0u);
    // Packages must name the version they were signed for.
    EXPECT_TRUE(require_signed_version());
    const nlohmann::json settings = nlohmann::json::parse(values::updater_settings_json, nullptr, false);
    ASSERT_TRUE(settings.is_object()) << values::updater_settings_json;
    EXPECT_EQ(settings, (nlohmann::json{{"pubkey", QUARNEL_EXPECTED_UPDATER_PUBKEY},
                                        {"requireSignedVersion", true},
                                        {"windows", app_json().at("updater").at("windows")}}));
    EXPECT_FALSE(default_update_base().ends_with('/'));

    // The key decodes to a minisign public-key file: a comment line, then the key.
    ASSERT_GE(sodium_init(), 0);
    std::vector<unsigned char> decoded(updater_public_key().size());
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(decoded.data(), decoded.size(), updater_public_key().data(),
                                updater_public_key().size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    const std::string file(decoded.begin(), decoded.begin() + static_cast<long>(length));
    EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
    EXPECT_NE(file.find("\nRW"), std::string::npos) << file;
}

TEST(AppConfig, DefaultIconIsA32By32RgbaPng) {
    const auto png = default_icon_png();
    ASSERT_GT(png.size(), 33u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
               std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
    };
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 32u) << "width";
    EXPECT_EQ(be32(20), 32u) << "height";
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

TEST(AppConfig, FrontendFolderHoldsTheStartPage) {
    // Relative to app_config/, as the packaging reads it.
    const std::filesystem::path folder =
        std::filesystem::path(QUARNEL_APP_CONFIG_SOURCE_DIR) / std::string(values::frontend_dist);
    for (const char* file : {"index.html", "start.css", "start.js", "mark.svg"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << (folder / file);
    }
}

TEST(AppConfig, MetainfoReleaseIsTheEmbeddedVersion) {
    std::ifstream file(std::string(QUARNEL_DESKTOP_SOURCE_DIR) + "/" + std::string(identifier()) +
                       ".metainfo.xml");
    const std::string xml{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(xml.empty());
    EXPECT_NE(xml.find("<release version=\"" + std::string(version_text()) + "\""),
              std::string::npos);
    EXPECT_NE(xml.find("<id>" + std::string(identifier()) + "</id>"), std::string::npos);
}

}  // namespace
}  // namespace quarnel::app_config
