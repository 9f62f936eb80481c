/*
 * Checks how a base address and a build number become the address the update client asks. Most
 * tests pass both to endpoint_for, let the client fill in target, arch and version through asked,
 * and compare the resulting URL. Bad bases are checked by their exact error text, which shows the
 * address with its placeholders unfilled. The last two tests call endpoint instead, which takes
 * its base from the environment, so they set that variable and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_config/app_config.hpp"
#include "fake_app.hpp"
#include "updates/updates.hpp"

namespace quarnel::updates {
namespace {

using testing::ScopedEnv;

// What the client asks for with the values of a Debian build 0.1.0-build.9.
const std::string asked_path = "/api/updates/quarnel-mail/linux/x86_64/0.1.0-build.9";
// How a message shows the endpoint.
const std::string described_path = "/api/updates/quarnel-mail/{{target}}/{{arch}}/{{current_version}}";

std::string default_base() { return std::string(app_config::default_update_base()); }

// The version must be valid semver, as the parse result is dereferenced unchecked. Target and arch
// keep their defaults, which have to come out as linux and x86_64 to match asked_path.
update_client::Settings client_settings(const std::string& version = "0.1.0-build.9") {
    update_client::Settings settings;
    settings.current_version = *semver::parse(version);
    settings.package_kind = installer::PackageKind::deb;
    return settings;
}

// The address of the endpoint as the client asks it, or the error.
Result<links::Url> asked(const Result<update_client::Endpoint>& endpoint,
                       const update_client::Settings& settings = client_settings()) {
    // An endpoint that couldn't be built fails the same way as an address that couldn't be filled
    // in, so callers check one result.
    if (!endpoint) return endpoint.failure();
    return update_client::endpoint_address(*endpoint, settings);
}

// Other tests append asked_path, which begins with a slash, straight to this base; a trailing
// slash here would make their expected addresses wrong.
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
        {std::nullopt, default_base() + asked_path + "?build=9"},
        {"https://u.example", "https://u.example" + asked_path + "?build=9"},
        {"https://u.example/", "https://u.example" + asked_path + "?build=9"},
        {"https://u.example///", "https://u.example" + asked_path + "?build=9"},
        {"https://u.example/base/", "https://u.example/base" + asked_path + "?build=9"},
        {"https://u.example:8443/a/b", "https://u.example:8443/a/b" + asked_path + "?build=9"},
        // The base's path is parsed as it would be in front of the rest.
        {"https://u.example/a b", "https://u.example/a%20b" + asked_path + "?build=9"},
        {"https://u.example/a/..", "https://u.example" + asked_path + "?build=9"},
        // What looks like a value in the base is part of the base.
        {"https://u.example/{{target}}", "https://u.example/%7B%7Btarget%7D%7D" + asked_path + "?build=9"},
        {"https://u.example/%7B%7Barch%7D%7D", "https://u.example/%7B%7Barch%7D%7D" + asked_path + "?build=9"},
        // Not https: accepted here, refused later by the update client.
        {"http://u.example", "http://u.example" + asked_path + "?build=9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.value_or("(unset)"));
        // An unset base has to stay unset: it selects the default, while an empty string is an
        // error. The view points into the case's own string, which outlives the call.
        const auto base = c.base ? std::optional<std::string_view>(*c.base) : std::nullopt;
        Result<links::Url> got = asked(endpoint_for(base, "9"));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->href(), c.want);
    }
}

TEST(EndpointTest, EachValueIsEncodedOnce) {
    // The plus sign becomes %2B; encoding it a second time would give %252B.
    Result<links::Url> got = asked(endpoint_for("https://u.example", "9"), client_settings("1.2.3+build.7"));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->href(), "https://u.example/api/updates/quarnel-mail/linux/x86_64/1.2.3%2Bbuild.7?build=9");

    update_client::Settings settings = client_settings();
    // A filled-in value must not be scanned for placeholders again, or {{arch}} would turn into
    // x86_64 here. Its slash becomes %2F, so the value stays a single path segment.
    settings.target = "{{arch}}/beta";
    got = asked(endpoint_for("https://u.example", "9"), settings);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->path(), "/api/updates/quarnel-mail/%7B%7Barch%7D%7D%2Fbeta/x86_64/0.1.0-build.9");
}

TEST(EndpointTest, BadBaseNamesTheWholeAddress) {
    struct Case {
        std::string base;
        std::string error;
    };
    const Case cases[] = {
        // "/" loses its slash: what is left is no absolute URL.
        {"/", "bad update URL " + described_path + "?build=9: relative URL without a base"},
        {"", "bad update URL " + described_path + "?build=9: relative URL without a base"},
        // White space is not trimmed; a blank in the host is refused.
        {"https://u.example /",
         "bad update URL https://u.example " + described_path + "?build=9: invalid domain character"},
        {"not a url", "bad update URL not a url" + described_path + "?build=9: relative URL without a base"},
        // The rest of the address can't follow a query, a fragment or an
        // opaque path.
        {"https://u.example/?channel=beta",
         "bad update URL https://u.example/?channel=beta" + described_path +
             "?build=9: an address with a query or fragment takes no more parts"},
        {"https://u.example/#top",
         "bad update URL https://u.example/#top" + described_path +
             "?build=9: an address with a query or fragment takes no more parts"},
        {"mailto:updates@u.example",
         "bad update URL mailto:updates@u.example" + described_path +
             "?build=9: an address with an opaque path takes no path segments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        Result<update_client::Endpoint> got = endpoint_for(c.base, "9");
        // The text after << is evaluated only when the assertion fails, which is when got does
        // hold an endpoint to dereference.
        ASSERT_FALSE(got.ok()) << got->base.href();
        EXPECT_EQ(got.error(), c.error);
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
        Result<links::Url> got = asked(endpoint_for("https://u.example", c.build_number));
        ASSERT_TRUE(got.ok()) << got.error();
        // An unusable build number is no error: the endpoint is still built, with no query at all
        // rather than an empty "build=".
        EXPECT_EQ(got->query(), c.query);
        EXPECT_EQ(got->path(), asked_path);
    }
}

TEST(EndpointTest, ReadsTheEnvironmentAtEveryCall) {
    ScopedEnv updates_url("QUARNEL_UPDATES_URL");
    struct Case {
        std::optional<std::string> value;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, default_base() + asked_path + "?build=9"},
        {"https://u.example//", "https://u.example" + asked_path + "?build=9"},
        // Not UTF-8: counts as unset.
        {"https://u.example/\xff", default_base() + asked_path + "?build=9"},
        {"https://u.example/\xc0\xaf", default_base() + asked_path + "?build=9"},  // overlong
        {"https://u.example/\xed\xa0\x80", default_base() + asked_path + "?build=9"},  // surrogate
        {"https://u.example/\xe2\x82", default_base() + asked_path + "?build=9"},  // cut short
        {"https://u.example/\xf0\x9f\x93\xa8", "https://u.example/%F0%9F%93%A8" + asked_path + "?build=9"},
        {"https://u.example/caf\xc3\xa9", "https://u.example/caf%C3%A9" + asked_path + "?build=9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value) {
            updates_url.set(*c.value);
        } else {
            // Needed because the constructor only saves the old value; one inherited from the
            // surrounding environment would otherwise still be in place for the unset case.
            updates_url.unset();
        }
        // No build number is passed here, so the expected ?build=9 rests on the number the tested
        // code finds for itself.
        Result<links::Url> got = asked(endpoint());
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->href(), c.want);
    }
}

TEST(EndpointTest, EmptyEnvironmentValueIsAnEmptyBase) {
    // Set but empty differs from unset: it doesn't fall back to the default base.
    ScopedEnv updates_url("QUARNEL_UPDATES_URL", "");
    Result<update_client::Endpoint> got = endpoint();
    ASSERT_FALSE(got.ok());
    // With the path directly after "bad update URL ", the message shows that the base was empty.
    EXPECT_TRUE(got.error().starts_with("bad update URL " + described_path + "?build=9: ")) << got.error();
}

}  // namespace
}  // namespace quarnel::updates
