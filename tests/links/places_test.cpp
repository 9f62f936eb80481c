/*
 * Checks how the mail and auth addresses are chosen and how other addresses are then judged
 * against them. Each of the two values comes from a parameter or an environment variable, is
 * trimmed and normalised, and gives way to a built-in default if it is not a usable web address.
 * The resulting pair decides which addresses count as in the app and which of those are pages of
 * the two places. That decision goes by origin, so the comparison of origins and their written
 * form have tables of their own. Tests that touch the environment use a fixture that saves and
 * restores it.
 */
#include "links/places.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::links {
namespace {

// A bad address in a table is reported with its text, and an empty Url is returned so that the
// remaining rows still run. The result is dereferenced only after ok(), since a failed one holds
// no address.
links::Url must_parse(std::string_view input) {
    auto parsed = links::parse(input);
    EXPECT_TRUE(parsed.ok()) << input << ": " << parsed.error();
    return parsed.ok() ? *parsed : links::Url{};
}

TEST(PlacesDefaults, AreHttpsRootAddresses) {
    const Places places = Places::from_values(std::nullopt, std::nullopt);
    // Comparing href with the constant also requires the constant to be in normalised form
    // already: a default without its final slash would fail here.
    EXPECT_EQ(places.mail.href(), default_mail_address);
    EXPECT_EQ(places.auth.href(), default_auth_address);
    EXPECT_EQ(places.mail.scheme(), "https");
    EXPECT_EQ(places.auth.scheme(), "https");
    EXPECT_EQ(places.mail.path(), "/");
    EXPECT_EQ(places.auth.path(), "/");
}

TEST(PlacesParse, TrimsNormalisesOrFallsBackToTheDefault) {
    constexpr std::string_view fallback = "https://default.example/";
    const struct {
        const char* name;
        std::optional<std::string_view> value;
        const char* want;
    } cases[] = {
        {"absent", std::nullopt, "https://default.example/"},
        {"empty", "", "https://default.example/"},
        {"blanks", " \t\r\n ", "https://default.example/"},
        {"unicode blanks", "\u00A0\u2003\u3000", "https://default.example/"},
        {"local with port", "  http://localhost:8080  ", "http://localhost:8080/"},
        {"loopback with port", "\thttp://127.0.0.1:3000\n", "http://127.0.0.1:3000/"},
        {"unicode blanks around", "\u2003https://a.example\u3000", "https://a.example/"},
        {"three slashes", "https://a.example///", "https://a.example/"},
        {"path", "https://a.example/app", "https://a.example/app/"},
        {"path with slashes", "https://a.example/app//", "https://a.example/app/"},
        {"upper case", "HTTPS://MAIL.EXAMPLE.ORG", "https://mail.example.org/"},
        {"default port", "https://a.example:443", "https://a.example/"},
        {"idn", "https://bücher.example", "https://xn--bcher-kva.example/"},
        // Rejected values: each silently gives the default.
        {"bare host", "mail.example.org", "https://default.example/"},          // no scheme
        {"host and port", "localhost:8080", "https://default.example/"},        // scheme "localhost"
        {"ftp", "ftp://a.example/", "https://default.example/"},                // not http(s)
        {"file", "file:///tmp", "https://default.example/"},
        {"mailto", "mailto:x@y", "https://default.example/"},
        {"ws", "ws://a.example/", "https://default.example/"},
        {"no host", "http://", "https://default.example/"},                     // empty host
        {"bad port", "https://a.example:99999", "https://default.example/"},    // out of range
        {"bad ipv6", "http://[::1", "https://default.example/"},
        {"invalid utf-8", "https://a.example/\xFF", "https://default.example/"},  // not text
        {"slashes only", "///", "https://default.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Places::parse(c.value, fallback).href(), c.want);
    }
}

// One unusable value must not drag the other down to its default, so each half of the test breaks
// a different field and expects the other to keep its setting.
TEST(PlacesParse, DecidesEachFieldOnItsOwn) {
    const Places bad_auth = Places::from_values("http://localhost:8080", "ftp://x.example");
    EXPECT_EQ(bad_auth.mail.href(), "http://localhost:8080/");
    EXPECT_EQ(bad_auth.auth.href(), default_auth_address);

    const Places bad_mail = Places::from_values("nonsense", "https://login.example");
    EXPECT_EQ(bad_mail.mail.href(), default_mail_address);
    EXPECT_EQ(bad_mail.auth.href(), "https://login.example/");
}

// Sets the two variables for one test and puts the previous values back.
class PlacesEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names_) {
            const char* value = std::getenv(name);
            // The value is copied into a string because the pointer from getenv may stop being
            // valid once the environment is changed, which the next line does. An unset variable
            // is kept as an empty optional, not as an empty string.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            // Clearing the variables makes each test start from the same state, whatever the
            // developer's own environment contains.
            unsetenv(name);
        }
    }
    void TearDown() override {
        // saved_ and names_ are matched by index. That holds because SetUp adds one entry per name
        // in array order and the framework builds a new fixture object for each test.
        for (std::size_t i = 0; i < std::size(names_); ++i) {
            if (saved_[i]) {
                setenv(names_[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(names_[i]);
            }
        }
    }

private:
    static constexpr const char* names_[] = {"QUARNEL_MAIL_URL", "QUARNEL_AUTH_URL"};
    std::vector<std::optional<std::string>> saved_;
};

// SetUp has already removed both variables, so nothing needs to be set here.
TEST_F(PlacesEnvironment, UnsetGivesTheDefaults) {
    const Places places = Places::from_environment();
    EXPECT_EQ(places.mail.href(), default_mail_address);
    EXPECT_EQ(places.auth.href(), default_auth_address);
}

// The two values are different so that a mix-up of the variables would show. They also go through
// the same clean-up as passed values: blanks are cut and the scheme and host become lower case.
TEST_F(PlacesEnvironment, ReadsBothVariables) {
    setenv("QUARNEL_MAIL_URL", "  http://localhost:8080 ", 1);
    setenv("QUARNEL_AUTH_URL", "HTTPS://Login.Example", 1);
    const Places places = Places::from_environment();
    EXPECT_EQ(places.mail.href(), "http://localhost:8080/");
    EXPECT_EQ(places.auth.href(), "https://login.example/");
}

TEST_F(PlacesEnvironment, InvalidUtf8CountsAsAbsent) {
    // 0xC3 opens a two-byte sequence, but 0x28 can't continue it. The part before it would be a
    // good address on its own, so the default shows that the whole value is dropped and not merely
    // cut at the bad byte.
    setenv("QUARNEL_MAIL_URL", "http://localhost:8080/\xC3\x28", 1);
    setenv("QUARNEL_AUTH_URL", "https://login.example/\xED\xA0\x80", 1);  // a surrogate
    const Places places = Places::from_environment();
    EXPECT_EQ(places.mail.href(), default_mail_address);
    EXPECT_EQ(places.auth.href(), default_auth_address);
}

// Unicode white space is trimmed by the places, not by the URL parser: an
// address between such blanks is kept, and nothing but blanks is no address.
TEST_F(PlacesEnvironment, ValuesAreTrimmedOfUnicodeBlanksAndEmptyOnesGiveTheDefaults) {
    struct Case {
        const char* name;
        const char* value;
        std::string want_mail;
    };
    const Case cases[] = {
        {"empty", "", std::string(default_mail_address)},
        {"ascii blanks", " \t\r\n ", std::string(default_mail_address)},
        {"unicode blanks only", "\u00A0\u2003\u3000", std::string(default_mail_address)},
        {"no-break spaces around", "\u00A0http://localhost:8080\u00A0", "http://localhost:8080/"},
        {"ideographic and em spaces around", "\u3000 https://Mail.Example\t\u2003", "https://mail.example/"},
        {"line separator after", "http://127.0.0.1:3000\u2028", "http://127.0.0.1:3000/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("QUARNEL_MAIL_URL", c.value, 1);
        setenv("QUARNEL_AUTH_URL", c.value, 1);
        const Places places = Places::from_environment();
        EXPECT_EQ(places.mail.href(), c.want_mail);
        // Both variables get the same text, so the expected auth address equals the mail one,
        // except where the text is unusable and each field falls back to its own default.
        const std::string want_auth =
            c.want_mail == default_mail_address ? std::string(default_auth_address) : c.want_mail;
        EXPECT_EQ(places.auth.href(), want_auth);
    }
}

TEST(SameOrigin, ComparesSchemeHostAndEffectivePort) {
    const struct {
        const char* a;
        const char* b;
        bool want;
    } cases[] = {
        {"https://a.example/x", "https://a.example/y?z#f", true},
        {"https://A.EXAMPLE/", "https://a.example/", true},
        {"https://a.example:443/", "https://a.example/", true},
        {"https://u:p@a.example/", "https://a.example/", true},
        {"http://[::1]/", "http://[0:0::1]:80/", true},
        {"foo://h/a", "foo://h/b", true},
        {"file:///a", "file:///b", true},
        {"mailto:x", "mailto:y", true},  // neither has a host nor a port
        {"http://a.example/", "https://a.example/", false},    // scheme
        {"http://a.example/", "ws://a.example/", false},       // same default port, other scheme
        {"https://a.example:8443/", "https://a.example/", false},
        {"https://b.a.example/", "https://a.example/", false},  // subdomain
        {"http://127.0.0.1/", "http://localhost/", false},
        {"foo://h:1/", "foo://h/", false},                     // one port, one none
        {"foo://h/", "foo:/h", false},                          // host and no host
        {"foo://H/", "foo://h/", false},                        // opaque hosts keep their case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const links::Url a = must_parse(c.a);
        const links::Url b = must_parse(c.b);
        EXPECT_EQ(same_origin(a, b), c.want);
        // The second call with the arguments swapped checks that the answer does not depend on
        // which address comes first.
        EXPECT_EQ(same_origin(b, a), c.want);
    }
}

TEST(SerializedOrigin, WritesSchemeHostAndOnlyAnOtherThanDefaultPort) {
    // User name, password, path, query and fragment are dropped, and a port is written only if it
    // is not the default: ":8443" on https stays, ":443" goes. Addresses without a host give the
    // word "null". So two file addresses are the same origin for same_origin although neither has
    // a written origin.
    const struct {
        const char* address;
        const char* want;
    } cases[] = {
        {"https://mail.quarnel.com/", "https://mail.quarnel.com"},
        {"https://MAIL.quarnel.com:443/inbox?x#y", "https://mail.quarnel.com"},
        {"http://127.0.0.2:8123/", "http://127.0.0.2:8123"},
        {"https://user:pw@h.example:8443/a", "https://h.example:8443"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"https://b\u00fccher.example/", "https://xn--bcher-kva.example"},
        {"mailto:a@h.example", "null"},  // no host
        {"file:///etc/passwd", "null"},  // empty host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(serialized_origin(must_parse(c.address)), c.want);
    }
}

TEST(MayLeaveApp, OnlyWebMailAndTelephoneAddresses) {
    struct Case {
        const char* address;
        bool want;
    };
    // The decision rests on the scheme alone, which is compared after normalising, so "HTTPS:"
    // passes. The app's own "quarnel-mail-app" scheme is among those that may not be handed to the
    // outside.
    const Case cases[] = {
        {"http://x.example/", true},    {"https://x.example/", true}, {"HTTPS://X.EXAMPLE/", true},
        {"mailto:a@x.example", true},   {"tel:+4912345", true},
        {"ftp://x.example/", false},    {"file:///etc/passwd", false}, {"about:blank", false},
        {"data:text/plain,hi", false},  {"sms:+4912345", false},       {"javascript:alert(1)", false},
        {"quarnel-mail-app://check-for-updates", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(may_leave_app(must_parse(c.address)), c.want);
    }
}

TEST(InApp, TrustsOnlyTheTwoPlacesAndTheShellsOwnAddresses) {
    // The mail place has the path "/app/" on purpose: the rows with other paths on that host show
    // that only the origin is compared.
    const Places places = Places::from_values("https://h.example/app", "https://auth.example");
    const struct {
        const char* address;
        bool want;
        bool app_page;  // a web page of one of the two places
    } cases[] = {
        {"https://h.example/app/", true, true},
        {"https://h.example/other/path?x#y", true, true},  // paths don't narrow the trust
        {"https://h.example:443/x", true, true},
        {"https://H.EXAMPLE/x", true, true},
        {"https://user:pw@h.example/", true, true},
        {"https://auth.example/login", true, true},
        {"about:blank", true, false},
        {"about:srcdoc", true, false},
        {"data:text/html,<p>x", true, false},
        {"blob:https://other.example/uuid", true, false},
        {"quarnel-asset://localhost/index.html", true, false},
        // The local files are served under their own scheme only; these
        // names reach whatever listens on the loopback address.
        {"http://quarnel-asset.localhost/index.html", false, false},
        {"https://quarnel-asset.localhost/x", false, false},
        {"http://quarnel-asset.localhost:8080/x", false, false},
        {"http://h.example/app/", false, false},             // other scheme
        {"https://h.example:8443/app/", false, false},       // other port
        {"https://sub.h.example/app/", false, false},        // subdomain
        {"https://h.example.evil.example/", false, false},
        {"https://h.example@evil.example/", false, false},   // user name, not host
        {"https://evil.example\\@h.example/", false, false},  // backslash ends the host
        {"https://evil.example/?https://h.example/", false, false},
        {"http://auth.example/login", false, false},
        {"https://other.example/", false, false},
        {"mailto:a@h.example", false, false},
        {"tel:+123", false, false},
        {"file:///etc/passwd", false, false},
        {"quarnel-mail-app://check-for-updates", false, false},
        {"ftp://h.example/", false, false},
        {"ws://quarnel-asset.localhost/", false, false},
        {"wss://h.example/", false, false},
        {"quarnel-asset-x://localhost/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Both questions are put to the same address, so that a change to one rule that shifts the
        // other is noticed.
        EXPECT_EQ(places.in_app(must_parse(c.address)), c.want);
        EXPECT_EQ(places.is_app_page(must_parse(c.address)), c.app_page);
    }
}

TEST(InApp, TrustsTheDefaultPlaces) {
    // With no values given, both places come from the built-in defaults, and those have to pass
    // the same origin check as configured ones.
    const Places places = Places::from_values(std::nullopt, std::nullopt);
    EXPECT_TRUE(places.in_app(places.mail));
    EXPECT_TRUE(places.in_app(places.auth));
    EXPECT_TRUE(places.in_app(must_parse("https://MAIL.QUARNEL.COM/inbox")));
    // Plain http to the default mail host is refused, because a different scheme makes a different
    // origin.
    EXPECT_FALSE(places.in_app(must_parse("http://mail.quarnel.com/")));
}

TEST(InApp, LocalDevelopmentServerKeepsItsPort) {
    // The blanks around the value are trimmed before parsing, and port 8080 becomes part of the
    // origin that is trusted.
    const Places places = Places::from_values(" http://localhost:8080 ", std::nullopt);
    EXPECT_TRUE(places.in_app(must_parse("http://localhost:8080/inbox")));
    // Without a written port this means 80, which is not 8080.
    EXPECT_FALSE(places.in_app(must_parse("http://localhost/")));
    EXPECT_FALSE(places.in_app(must_parse("http://localhost:8081/")));
    // Host names are compared as written and not resolved, so the loopback address does not stand
    // for "localhost".
    EXPECT_FALSE(places.in_app(must_parse("http://127.0.0.1:8080/")));
}

}  // namespace
}  // namespace quarnel::links
