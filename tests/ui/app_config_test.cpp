// The configuration built into the executable.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "links/places.hpp"

namespace quarnel::app_config {
namespace {

TEST(AppConfig, IdentityAndPackageInformation) {
    EXPECT_EQ(product_name(), "Quarnel Mail");
    EXPECT_EQ(version_text(), "0.1.0-build.9");
    EXPECT_EQ(build_number(), "9");
    EXPECT_EQ(identifier(), "com.quarnel.Mail");
    EXPECT_EQ(package_name(), "quarnel-mail");
    EXPECT_EQ(description(),
              "Quarnel Mail: email and calendar on your own domain, end-to-end encrypted.");
    EXPECT_TRUE(authors().empty());
}

TEST(AppConfig, PolicyConnectsToTheDefaultMailOriginAndLocalServers) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
              "connect-src https://mail.quarnel.com http://localhost:* http://127.0.0.1:*");
    // The mail origin in connect-src is the default mail address without its "/".
    std::string origin(links::default_mail_address);
    origin.pop_back();
    EXPECT_NE(content_security_policy().find("connect-src " + origin + " "), std::string::npos);
}

TEST(AppConfig, UpdaterSettingsCarryTheConfiguredKey) {
    EXPECT_EQ(updater_public_key(), QUARNEL_EXPECTED_UPDATER_PUBKEY);
    EXPECT_EQ(updater_public_key().size() % 4, 0u);
    EXPECT_TRUE(require_signed_version());
    EXPECT_EQ(updater_settings_json(),
              "{\"pubkey\":\"" + std::string(QUARNEL_EXPECTED_UPDATER_PUBKEY) +
                  "\",\"requireSignedVersion\":true,\"windows\":{\"installMode\":\"passive\"}}");
    EXPECT_EQ(default_update_base(), "https://account.quarnel.com");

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

TEST(AppConfig, PermissionTableGrantsOnlyTheOpenerToTheMainWindow) {
    const auto table = nlohmann::json::parse(permission_table_json(), nullptr, false);
    ASSERT_FALSE(table.is_discarded());
    ASSERT_EQ(table.at("grants").size(), 1u);
    const auto& grant = table.at("grants").at(0);
    EXPECT_EQ(grant.at("command"), "plugin:opener|open_url");
    EXPECT_EQ(grant.at("windows"), nlohmann::json::array({"main"}));
    std::string mail(links::default_mail_address);
    std::string auth(links::default_auth_address);
    mail.pop_back();
    auth.pop_back();
    EXPECT_EQ(grant.at("origins"),
              nlohmann::json::array({std::string(links::local_asset_origin), mail, auth}));
    std::vector<std::string> urls;
    for (const auto& entry : grant.at("allow")) urls.push_back(entry.at("url"));
    EXPECT_EQ(urls, (std::vector<std::string>{"http://*", "https://*", "mailto:*", "tel:*"}));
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

TEST(AppConfig, PackagingInputs) {
    EXPECT_EQ(frontend_dist(), "../ui");
    const std::vector<std::string_view> icons(bundle_icons().begin(), bundle_icons().end());
    EXPECT_EQ(icons, (std::vector<std::string_view>{
                         "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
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
