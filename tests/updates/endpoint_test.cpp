#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_config/app_config.hpp"
#include "fake_app.hpp"
#include "updates/updates.hpp"

namespace quarnel::updates {
namespace {

using testing::ScopedEnv;

const std::string encoded_path =
    "/api/updates/quarnel-mail/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D";
const std::string literal_path = "/api/updates/quarnel-mail/{{target}}/{{arch}}/{{current_version}}";

std::string default_base() { return std::string(app_config::default_update_base()); }

TEST(EndpointTest, DefaultBaseIsAnHttpsAddressWithoutTrailingSlash) {
    EXPECT_TRUE(default_base().starts_with("https://"));
    EXPECT_FALSE(default_base().ends_with("/"));
}

TEST(EndpointTest, BaseAddresses) {
    struct Case {
        std::optional<std::string> base;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, default_base() + encoded_path + "?build=9"},
        {"https://u.example", "https://u.example" + encoded_path + "?build=9"},
        {"https://u.example/", "https://u.example" + encoded_path + "?build=9"},
        {"https://u.example///", "https://u.example" + encoded_path + "?build=9"},
        {"https://u.example/base/", "https://u.example/base" + encoded_path + "?build=9"},
        {"https://u.example:8443/a/b", "https://u.example:8443/a/b" + encoded_path + "?build=9"},
        // Not https: accepted here, refused later by the update client.
        {"http://u.example", "http://u.example" + encoded_path + "?build=9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.value_or("(unset)"));
        const auto base = c.base ? std::optional<std::string_view>(*c.base) : std::nullopt;
        Result<url::Url> got = endpoint_for(base, "9");
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->href(), c.want);
    }
}

TEST(EndpointTest, BadBaseNamesTheWholeBuiltText) {
    struct Case {
        std::string base;
        std::string built;
    };
    const Case cases[] = {
        // "/" loses its slash: the text is no absolute URL.
        {"/", literal_path + "?build=9"},
        {"", literal_path + "?build=9"},
        // White space is not trimmed; a blank in the host is refused.
        {"https://u.example /", "https://u.example " + literal_path + "?build=9"},
        {"not a url", "not a url" + literal_path + "?build=9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        Result<url::Url> got = endpoint_for(c.base, "9");
        ASSERT_FALSE(got.ok()) << got->href();
        Result<url::Url> parsed = url::parse(c.built);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(got.error(), "bad update URL " + c.built + ": " + parsed.error());
    }
}

TEST(EndpointTest, BuildNumbers) {
    struct Case {
        std::string build_number;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {"9", "build=9"},
        {" 9 ", "build=9"},
        {"\t12\n", "build=12"},
        {"\u00A09\u3000", "build=9"},            // Unicode white space
        {"+9", "build=9"},
        {"007", "build=7"},
        {"18446744073709551615", "build=18446744073709551615"},
        {"", std::nullopt},                      // empty
        {"   ", std::nullopt},                   // only white space
        {"x", std::nullopt},                     // not a digit
        {"+", std::nullopt},                     // lone sign
        {"-9", std::nullopt},                    // signed
        {"++9", std::nullopt},                   // two signs
        {"9x", std::nullopt},                    // trailing garbage
        {"9 9", std::nullopt},                   // inner blank
        {"\u200B9", std::nullopt},               // zero width is not white space
        {"18446744073709551616", std::nullopt},  // overflows 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.build_number + "]");
        Result<url::Url> got = endpoint_for("https://u.example", c.build_number);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->query(), c.query);
        EXPECT_EQ(got->path(), encoded_path);
    }
}

TEST(EndpointTest, ReadsTheEnvironmentAtEveryCall) {
    ScopedEnv updates_url("QUARNEL_UPDATES_URL");
    struct Case {
        std::optional<std::string> value;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, default_base() + encoded_path + "?build=9"},
        {"https://u.example//", "https://u.example" + encoded_path + "?build=9"},
        // Not UTF-8: counts as unset.
        {"https://u.example/\xff", default_base() + encoded_path + "?build=9"},
        {"https://u.example/\xc0\xaf", default_base() + encoded_path + "?build=9"},  // overlong
        {"https://u.example/\xed\xa0\x80", default_base() + encoded_path + "?build=9"},  // surrogate
        {"https://u.example/\xe2\x82", default_base() + encoded_path + "?build=9"},  // cut short
        {"https://u.example/\xf0\x9f\x93\xa8", "https://u.example/%F0%9F%93%A8" + encoded_path + "?build=9"},
        {"https://u.example/caf\xc3\xa9", "https://u.example/caf%C3%A9" + encoded_path + "?build=9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value) {
            updates_url.set(*c.value);
        } else {
            updates_url.unset();
        }
        Result<url::Url> got = endpoint();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->href(), c.want);
    }
}

TEST(EndpointTest, EmptyEnvironmentValueIsAnEmptyBase) {
    ScopedEnv updates_url("QUARNEL_UPDATES_URL", "");
    Result<url::Url> got = endpoint();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("bad update URL " + literal_path + "?build=9: ")) << got.error();
}

}  // namespace
}  // namespace quarnel::updates
