#include "links/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::links {
namespace {

// A row either parses to `href` or fails with `error`.
struct Case {
    std::string input;
    std::string href;
    std::string error = {};
};

void check_rows(const std::vector<Case>& cases, const Url* base = nullptr) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse(c.input, base);
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed.ok()) << parsed->href();
            EXPECT_EQ(parsed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->href(), c.href);
        // The serialisation parses back to itself.
        const auto again = parse(parsed->href());
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(again->href(), parsed->href());
    }
}

Url must_parse(std::string_view input, const Url* base = nullptr) {
    auto parsed = parse(input, base);
    EXPECT_TRUE(parsed.ok()) << input << ": " << parsed.error();
    return parsed.ok() ? *parsed : Url{};
}

TEST(UrlParse, NormalisesSchemeHostAndDefaultPorts) {
    check_rows({
        {"HTTP://A.EXAMPLE/", "http://a.example/"},
        {"HtTpS://Mail.Example.ORG/Path", "https://mail.example.org/Path"},
        {"http://a.example", "http://a.example/"},
        {"http://a.example:80/", "http://a.example/"},
        {"https://a.example:443/x", "https://a.example/x"},
        {"https://a.example:80/", "https://a.example:80/"},
        {"http://a.example:0080/", "http://a.example/"},
        {"ws://a.example:80/", "ws://a.example/"},
        {"wss://a.example:443/", "wss://a.example/"},
        {"ftp://a.example:21/", "ftp://a.example/"},
        {"https://a.example:8443/", "https://a.example:8443/"},
        {"foo://a.example:80/", "foo://a.example:80/"},
        {"http://a.example:/", "http://a.example/"},
        {"http:///a.example/", "http://a.example/"},
        {"http:\\\\a.example\\x", "http://a.example/x"},
        {"http:a.example/x", "http://a.example/x"},
        {"a+b-c.d:x", "a+b-c.d:x"},
    });
}

TEST(UrlParse, BackslashSeparatesThePathOfSpecialUrls) {
    const Url url = must_parse("http://a.example\\evil.example");
    EXPECT_EQ(url.host(), "a.example");
    EXPECT_EQ(url.path(), "/evil.example");
    EXPECT_EQ(url.href(), "http://a.example/evil.example");

    // In a custom scheme a backslash is an ordinary character (and not
    // allowed in an opaque host).
    check_rows({
        {"foo://h/a\\b", "foo://h/a\\b"},
        {"foo://a.example\\evil.example/", "", "invalid host character"},
        {"http://evil.example\\@a.example/", "http://evil.example/@a.example/"},
    });
}

TEST(UrlParse, RemovesControlsSpacesTabsAndNewlines) {
    check_rows({
        {"  http://a.example/  ", "http://a.example/"},
        {std::string("\x01\x1f http://a.example/x\x00\x1f", 23), "http://a.example/x"},
        {"\t\nhttp://a.example/\r\n", "http://a.example/"},
        {"ht\ttp://a.ex\nample/p\rath?q\tr#f\ng", "http://a.example/path?qr#fg"},
        {"http://a.example/a b ", "http://a.example/a%20b"},
        {"   ", "", "relative URL without a base"},  // nothing left
    });
}

TEST(UrlParse, NeedsASchemeWithoutABase) {
    check_rows({
        {"a.example", "", "relative URL without a base"},
        {"a.example/path", "", "relative URL without a base"},
        {"//a.example/", "", "relative URL without a base"},
        {"/path", "", "relative URL without a base"},
        {"1http://a.example/", "", "relative URL without a base"},  // scheme starts with a letter
        {"", "", "relative URL without a base"},
        {"localhost:8080", "localhost:8080"},  // a custom scheme "localhost"
    });
}

TEST(UrlParse, DomainHosts) {
    check_rows({
        {"https://BÜCHER.example/", "https://xn--bcher-kva.example/"},
        {"https://bücher.example/", "https://xn--bcher-kva.example/"},
        {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
        {"https://faß.example/", "https://xn--fa-hia.example/"},  // non-transitional: ß stays
        {"http://a\xE3\x80\x82" "example/", "http://a.example/"},  // ideographic full stop
        {"http://EX%41MPLE.com/", "http://example.com/"},
        {"http://a_b.example/", "http://a_b.example/"},
        {"http://a.example./", "http://a.example./"},
        {"http://-a-.example/", "http://-a-.example/"},  // hyphens are not checked
        {"http://-bücher.example/", "http://xn---bcher-4ya.example/"},
        {"http://bücher-.example/", "http://xn--bcher--3ya.example/"},
        {"http://bü--cher.example/", "http://xn--b--cher-n2a.example/"},
        {"http://xn---bcher-rxa.example/", "http://xn---bcher-rxa.example/"},
        {"http://\xD7\xA9-.example/", "", "invalid international domain name"},  // bidi: ends in "-"
        {"http://a.exa mple/", "", "invalid domain character"},
        {"http://a<b/", "", "invalid domain character"},
        {"http://a%25b/", "", "invalid domain character"},  // "%" after decoding
        {"http://a%2Fb/", "", "invalid domain character"},
        {"http://a%00b/", "", "invalid domain character"},
        {"http://a|b/", "", "invalid domain character"},
        {"http://%ff/", "", "invalid international domain name"},  // not UTF-8
        {"http://xn--/", "", "invalid international domain name"},
        {"http://a.xn--zz/", "", "invalid international domain name"},  // bad Punycode
        {"http://\xE2\x80\x8D.example/", "", "invalid international domain name"},  // lone joiner
        {"http://%2E/", "http://./"},
        {"http:///", "", "empty host"},
        {"http://", "", "empty host"},
        {"http://?x", "", "empty host"},
        {"https://:443/", "", "empty host"},
    });
}

TEST(UrlParse, Ipv4Hosts) {
    check_rows({
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://127.0.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://0x7F000001/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://1.2.3.foo/", "http://1.2.3.foo/"},  // last label no number: a domain
        {"http://%30x7f.1/", "http://127.0.0.1/"},
        {"http://0X7F.0.0.1/", "http://127.0.0.1/"},
        {"http://１２７.０.０.１/", "http://127.0.0.1/"},  // full-width digits map to ASCII
        {"http://4294967296/", "", "invalid IPv4 address"},   // 2^32
        {"http://256.0.0.1/", "", "invalid IPv4 address"},    // part above 255
        {"http://1.2.3.256/", "", "invalid IPv4 address"},
        {"http://1.2.65536/", "", "invalid IPv4 address"},    // last of three parts above 65535
        {"http://1.2.3.4.5/", "", "invalid IPv4 address"},    // five parts
        {"http://09.0.0.1/", "", "invalid IPv4 address"},     // 9 is no octal digit
        {"http://foo.09/", "", "invalid IPv4 address"},       // ends in a number
        {"http://foo.0x4/", "", "invalid IPv4 address"},
        {"http://1..2/", "", "invalid IPv4 address"},         // empty part
        {"http://99999999999999999999999/", "", "invalid IPv4 address"},
        {"foo://127.1/", "foo://127.1/"},  // opaque hosts are not numbers
    });
}

TEST(UrlParse, Ipv6Hosts) {
    check_rows({
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[1::]/", "http://[1::]/"},
        {"http://[2001:DB8::1]:8080/", "http://[2001:db8::1]:8080/"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},  // first longest run
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},            // longest run wins
        {"http://[1:2:0:4:5:6:7:8]/", "http://[1:2:0:4:5:6:7:8]/"},      // one zero stays
        {"http://[1:2::4:5:6:7:8]/", "http://[1:2:0:4:5:6:7:8]/"},
        {"http://[0001:0ABC::]/", "http://[1:abc::]/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
        {"http://[::1]:80/", "http://[::1]/"},
        {"foo://[::1]/", "foo://[::1]/"},
        {"http://[::1/", "", "invalid IPv6 address"},             // unterminated
        {"http://[::1]x/", "", "invalid IPv6 address"},
        {"http://[1::2::3]/", "", "invalid IPv6 address"},        // two "::"
        {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7]/", "", "invalid IPv6 address"},  // seven pieces
        {"http://[12345::]/", "", "invalid IPv6 address"},
        {"http://[:1]/", "", "invalid IPv6 address"},
        {"http://[1:]/", "", "invalid IPv6 address"},
        {"http://[g::1]/", "", "invalid IPv6 address"},
        {"http://[::1.2.3]/", "", "invalid IPv6 address"},        // three IPv4 parts
        {"http://[::1.2.3.4.5]/", "", "invalid IPv6 address"},
        {"http://[::01.2.3.4]/", "", "invalid IPv6 address"},     // leading zero
        {"http://[::256.2.3.4]/", "", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "", "invalid IPv6 address"},
        {"http://[]/", "", "invalid IPv6 address"},
        {"http://[%3A%3A1]/", "", "invalid IPv6 address"},        // no percent-decoding
    });
}

TEST(UrlParse, UserInfo) {
    check_rows({
        {"http://user:pass@a.example/", "http://user:pass@a.example/"},
        {"http://user@a.example/", "http://user@a.example/"},
        {"http://:pass@a.example/", "http://:pass@a.example/"},
        {"http://@a.example/", "http://a.example/"},
        {"http://:@a.example/", "http://a.example/"},
        {"http://us@er:pa@ss@a.example/", "http://us%40er:pa%40ss@a.example/"},
        {"http://a b:c:d@a.example/", "http://a%20b:c%3Ad@a.example/"},
        {"http://ü;=|[]^:x@a.example/", "http://%C3%BC%3B%3D%7C%5B%5D%5E:x@a.example/"},
        {"foo://u:p@h/", "foo://u:p@h/"},
        {"http://user@/", "", "empty host"},
        {"http://user:pass@", "", "empty host"},
        {"http://user@:80/", "", "empty host"},
    });
    const Url url = must_parse("https://us%20er:p%40ss@a.example/");
    EXPECT_EQ(url.username(), "us%20er");
    EXPECT_EQ(url.password(), "p%40ss");
}

TEST(UrlParse, Ports) {
    check_rows({
        {"http://a.example:65535/", "http://a.example:65535/"},
        {"http://a.example:0/", "http://a.example:0/"},
        {"http://a.example:000000000000000000080/", "http://a.example/"},
        {"http://a.example:8080?q", "http://a.example:8080/?q"},
        {"http://a.example:8080#f", "http://a.example:8080/#f"},
        {"foo://h:1/", "foo://h:1/"},
        {"http://a.example:65536/", "", "port number out of range"},
        {"http://a.example:99999999999999999999999/", "", "port number out of range"},
        {"http://a.example:8o/", "", "invalid port number"},
        {"http://a.example:-1/", "", "invalid port number"},
        {"http://a.example: 80/", "", "invalid port number"},
        {"http://a.example:80:80/", "", "invalid port number"},
    });
    EXPECT_EQ(must_parse("https://a.example:8443/").port(), 8443);
    EXPECT_EQ(must_parse("https://a.example:443/").port(), std::nullopt);
    EXPECT_EQ(must_parse("https://a.example:443/").effective_port(), 443);
    EXPECT_EQ(must_parse("http://a.example/").effective_port(), 80);
    EXPECT_EQ(must_parse("ftp://a.example/").effective_port(), 21);
    EXPECT_EQ(must_parse("file:///x").effective_port(), std::nullopt);
    EXPECT_EQ(must_parse("foo://h/").effective_port(), std::nullopt);
    EXPECT_EQ(must_parse("foo://h:7/").effective_port(), 7);
}

TEST(UrlParse, PercentEncodesPathsQueriesAndFragments) {
    check_rows({
        {"http://a/ä b\"<>`{}^|", "http://a/%C3%A4%20b%22%3C%3E%60%7B%7D%5E|"},
        {"http://a/%41%zz%", "http://a/%41%zz%"},  // existing escapes stay as they are
        {"http://a/?q=a b'\"<>`{}", "http://a/?q=a%20b%27%22%3C%3E`{}"},
        {"foo://h/?'", "foo://h/?'"},  // "'" is encoded only in special queries
        {"http://a/?é#é", "http://a/?%C3%A9#%C3%A9"},
        {"http://a/#a b`<>\"{}'#", "http://a/#a%20b%60%3C%3E%22{}'#"},
        {"http://a/p?q?r", "http://a/p?q?r"},
        {"http://a/?", "http://a/?"},
        {"http://a/#", "http://a/#"},
        {"http://a/\x7F", "http://a/%7F"},
    });
    const Url url = must_parse("http://a/p q?r s#t u");
    EXPECT_EQ(url.path(), "/p%20q");
    EXPECT_EQ(url.query(), "r%20s");
    EXPECT_EQ(url.fragment(), "t%20u");
    EXPECT_EQ(must_parse("http://a/").query(), std::nullopt);
    EXPECT_EQ(must_parse("http://a/?").query(), "");
    EXPECT_EQ(must_parse("http://a/").fragment(), std::nullopt);
    EXPECT_EQ(must_parse("http://a/#").fragment(), "");
}

TEST(UrlParse, DotSegments) {
    check_rows({
        {"http://a/b/../../c", "http://a/c"},
        {"http://a/b/./c/.", "http://a/b/c/"},
        {"http://a/b/c/..", "http://a/b/"},
        {"http://a/..", "http://a/"},
        {"http://a/b/%2e%2E/c", "http://a/c"},
        {"http://a/b/.%2e/c", "http://a/c"},
        {"http://a/b/%2E/c", "http://a/b/c"},
        {"http://a/b/.../c", "http://a/b/.../c"},  // not a dot segment
        {"http://a/b/..?q", "http://a/?q"},
        {"http://a/b\\..\\c", "http://a/c"},
        {"http://a//b//", "http://a//b//"},
        {"foo://h/a/../b", "foo://h/b"},
        {"foo:/a/../b", "foo:/b"},
        {"foo:/.//x", "foo:/.//x"},  // keeps "//x" from reading as a host
        {"foo:/..//x", "foo:/.//x"},
    });
}

TEST(UrlParse, BracesAreEncodedInPathsNotInQueries) {
    const Url url = must_parse(
        "https://h.example/api/updates/quarnel-mail/{{target}}/{{arch}}/{{current_version}}?build=9");
    EXPECT_EQ(url.href(),
              "https://h.example/api/updates/quarnel-mail/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
              "%7B%7Bcurrent_version%7D%7D?build=9");
    EXPECT_EQ(url.query(), "build=9");
    // Braces in the query stay literal.
    EXPECT_EQ(must_parse("https://h.example/x?t={{target}}").query(), "t={{target}}");
    // The already encoded form is stable.
    EXPECT_EQ(must_parse(url.href()).href(), url.href());
}

TEST(UrlParse, CustomSchemes) {
    check_rows({
        {"quarnel-mail-app://check-for-updates", "quarnel-mail-app://check-for-updates"},
        {"quarnel-mail-app://check-for-updates/x?y", "quarnel-mail-app://check-for-updates/x?y"},
        {"QUARNEL-ASSET://LocalHost/index.html", "quarnel-asset://LocalHost/index.html"},
        {"mailto:x@y", "mailto:x@y"},
        {"mailto:A B <x@y>?subject=hi there", "mailto:A B <x@y>?subject=hi%20there"},
        {"tel:+123", "tel:+123"},
        {"data:text/plain,a b", "data:text/plain,a b"},
        {"data:text/html,<p>ä</p>", "data:text/html,<p>%C3%A4</p>"},
        {"about:blank", "about:blank"},
        {"blob:https://a.example/uuid", "blob:https://a.example/uuid"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"foo:a b ?q", "foo:a b%20?q"},  // the last space before "?" survives a round trip
        {"foo://", "foo://"},
        {"foo:///x", "foo:///x"},
        {"foo://ñ/", "foo://%C3%B1/"},
        {"foo://%41/", "foo://%41/"},
        {"foo://a b/", "", "invalid host character"},
        {"foo://a<b/", "", "invalid host character"},
        {"foo://a:b/", "", "invalid port number"},
    });
    const Url app = must_parse("quarnel-mail-app://check-for-updates/x?y#z");
    EXPECT_EQ(app.scheme(), "quarnel-mail-app");
    EXPECT_EQ(app.host(), "check-for-updates");
    EXPECT_EQ(app.path(), "/x");
    EXPECT_EQ(app.query(), "y");
    EXPECT_EQ(app.fragment(), "z");
    EXPECT_FALSE(app.is_special());
    EXPECT_FALSE(app.has_opaque_path());

    const Url mail = must_parse("mailto:x@y");
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.host(), std::nullopt);
    EXPECT_EQ(mail.path(), "x@y");
    EXPECT_TRUE(mail.has_opaque_path());

    EXPECT_EQ(must_parse("foo:///x").host(), "");
}

TEST(UrlParse, FileUrls) {
    check_rows({
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"file://localhost/etc", "file:///etc"},
        {"file://LOCALHOST/etc", "file:///etc"},
        {"file:/x", "file:///x"},
        {"file:x", "file:///x"},
        {"FILE://host.example/share", "file://host.example/share"},
        {"file:///C|/x", "file:///C:/x"},
        {"file://C:/x", "file:///C:/x"},
        {"file:///C:/../..", "file:///C:/"},  // a drive letter is never removed
        {"file://[::1]/x", "file://[::1]/x"},
        {"file://a b/", "", "invalid domain character"},
    });
    EXPECT_EQ(must_parse("file:///x").host(), "");
}

TEST(UrlParse, ResolvesAgainstABase) {
    const Url base = must_parse("http://a/b/c/d;p?q");
    check_rows({
                   {"g", "http://a/b/c/g"},
                   {"./g", "http://a/b/c/g"},
                   {"g/", "http://a/b/c/g/"},
                   {"/g", "http://a/g"},
                   {"//g", "http://g/"},
                   {"\\\\g", "http://g/"},
                   {"\\g", "http://a/g"},
                   {"?y", "http://a/b/c/d;p?y"},
                   {"g?y", "http://a/b/c/g?y"},
                   {"#s", "http://a/b/c/d;p?q#s"},
                   {"g#s", "http://a/b/c/g#s"},
                   {";x", "http://a/b/c/;x"},
                   {"", "http://a/b/c/d;p?q"},
                   {".", "http://a/b/c/"},
                   {"..", "http://a/b/"},
                   {"../g", "http://a/b/g"},
                   {"../../../g", "http://a/g"},
                   {"http:g", "http://a/b/c/g"},  // same special scheme: relative
                   {"https:g", "https://g/"},
                   {"mailto:x", "mailto:x"},
                   {"//[::1]:80/", "http://[::1]/"},
                   {"//user@/", "", "empty host"},
               },
               &base);

    const Url page = must_parse("quarnel-asset://localhost/index.html");
    check_rows({
                   {"start.css", "quarnel-asset://localhost/start.css"},
                   {"/mark.svg", "quarnel-asset://localhost/mark.svg"},
                   {"//other/x", "quarnel-asset://other/x"},
               },
               &page);

    const Url opaque = must_parse("mailto:x@y");
    check_rows({
                   {"#f", "mailto:x@y#f"},
                   {"z", "", "relative URL against a base that cannot have one"},
               },
               &opaque);

    const Url file = must_parse("file:///C:/a/b");
    check_rows({
                   {"/x", "file:///C:/x"},
                   {"x", "file:///C:/a/x"},
                   {"/D:/x", "file:///D:/x"},
                   {"D:/x", "d:/x"},  // a one-letter scheme, not a drive
                   {"//host/x", "file://host/x"},
               },
               &file);
}

TEST(UrlParse, DecodesInvalidUtf8WithReplacementCharacters) {
    check_rows({
        {"http://a/\xFF", "http://a/%EF%BF%BD"},
        {"http://a/\xC3", "http://a/%EF%BF%BD"},
        {"http://a/\xE2\x82x", "http://a/%EF%BF%BDx"},               // truncated sequence
        {"http://a/\xC0\xAF", "http://a/%EF%BF%BD%EF%BF%BD"},        // overlong "/"
        {"http://a/\xED\xA0\x80", "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
        {"http://a/?\xF4\x90\x80\x80", "http://a/?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://a/#\xE2\x82\xAC", "http://a/#%E2%82%AC"},
        {"h\xFFttp://a/", "", "relative URL without a base"},
        {"http://a\xFF/", "", "invalid international domain name"},
    });
}

TEST(WithPathAndQuery, EncodesEachPieceOnceAsData) {
    struct Row {
        std::string why;
        std::string base;
        std::vector<std::string> segments;
        std::vector<QueryParameter> query;
        std::string want;
    };
    const Row rows[] = {
        {"plain pieces stay as they are", "https://u.example/api", {"linux", "x86_64", "1.2.3-rc.1"},
         {{"build", "9"}}, "https://u.example/api/linux/x86_64/1.2.3-rc.1?build=9"},
        {"a root path gives its empty segment to the first", "https://u.example/", {"a"}, {},
         "https://u.example/a"},
        {"so does a trailing slash", "https://u.example/base/", {"a", "b"}, {}, "https://u.example/base/a/b"},
        {"nothing added leaves the base", "https://u.example/base/", {}, {}, "https://u.example/base/"},
        {"a query alone", "https://u.example/x", {}, {{"a", "1"}, {"b", "2"}}, "https://u.example/x?a=1&b=2"},
        {"the base's own encoding stays", "https://u.example/caf%C3%A9", {"v"}, {},
         "https://u.example/caf%C3%A9/v"},
        {"port and credentials stay", "https://me:pw@u.example:8443/", {"v"}, {},
         "https://me:pw@u.example:8443/v"},
        {"space", "https://u.example/", {"a b"}, {{"q", "a b"}}, "https://u.example/a%20b?q=a%20b"},
        {"slash is no separator", "https://u.example/", {"a/b"}, {{"q", "a/b"}}, "https://u.example/a%2Fb?q=a%2Fb"},
        {"backslash is none either", "https://u.example/", {"a\\b"}, {}, "https://u.example/a%5Cb"},
        {"question mark starts no query", "https://u.example/", {"a?b"}, {{"q", "a?b"}},
         "https://u.example/a%3Fb?q=a%3Fb"},
        {"hash starts no fragment", "https://u.example/", {"a#b"}, {{"q", "a#b"}},
         "https://u.example/a%23b?q=a%23b"},
        {"percent is encoded, never taken as an escape", "https://u.example/", {"100%", "%41"}, {{"q", "%2F"}},
         "https://u.example/100%25/%2541?q=%252F"},
        {"ampersand and equals stay inside their parameter", "https://u.example/", {}, {{"a&b=c", "d=e&f"}},
         "https://u.example/?a%26b%3Dc=d%3De%26f"},
        {"plus", "https://u.example/", {"1.2.3+build.7"}, {{"v", "1+1"}},
         "https://u.example/1.2.3%2Bbuild.7?v=1%2B1"},
        {"non-ASCII as UTF-8 bytes", "https://u.example/", {"caf\xc3\xa9"}, {{"q", "\xe2\x9c\x89"}},
         "https://u.example/caf%C3%A9?q=%E2%9C%89"},
        {"controls and DEL", "https://u.example/", {std::string("a\x01\x1f\x7f", 4)}, {},
         "https://u.example/a%01%1F%7F"},
        {"braces are data like any other", "https://u.example/", {"{{version}}"}, {{"v", "{{target}}"}},
         "https://u.example/%7B%7Bversion%7D%7D?v=%7B%7Btarget%7D%7D"},
        {"an escaped dot is no dot segment", "https://u.example/a", {"%2e", ".x", "..."}, {},
         "https://u.example/a/%252e/.x/..."},
        {"an empty segment", "https://u.example/a", {"", "b"}, {}, "https://u.example/a//b"},
        {"a non-special address", "foo://h/a", {"b c"}, {{"k", "v"}}, "foo://h/a/b%20c?k=v"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const Url base = must_parse(row.base);
        const auto built = with_path_and_query(base, row.segments, row.query);
        ASSERT_TRUE(built.ok()) << built.error();
        EXPECT_EQ(built->href(), row.want);
        // Put together, it is what parsing its text gives: nothing in it
        // would be read differently.
        const auto again = parse(built->href());
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(again->href(), built->href());
        EXPECT_EQ(again->path(), built->path());
        EXPECT_EQ(again->query(), built->query());
        EXPECT_EQ(again->host(), built->host());
    }
}

TEST(WithPathAndQuery, RefusesWhatCannotBeAdded) {
    struct Row {
        std::string base;
        std::vector<std::string> segments;
        std::vector<QueryParameter> query;
        std::string error;
    };
    const Row rows[] = {
        // Segments added after these would land in the query or fragment.
        {"https://u.example/?a=1", {"v"}, {}, "an address with a query or fragment takes no more parts"},
        {"https://u.example/#top", {}, {{"a", "1"}}, "an address with a query or fragment takes no more parts"},
        {"mailto:someone@u.example", {"v"}, {}, "an address with an opaque path takes no path segments"},
        // A URL reads these as "stay" and "go up", never as data.
        {"https://u.example/a", {"."}, {}, "\".\" can't be a path segment"},
        {"https://u.example/a", {"b", ".."}, {}, "\"..\" can't be a path segment"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.base);
        const auto built = with_path_and_query(must_parse(row.base), row.segments, row.query);
        ASSERT_FALSE(built.ok()) << built->href();
        EXPECT_EQ(built.error(), row.error);
    }
}

TEST(UrlSerialise, WithoutCredentials) {
    const struct {
        const char* input;
        const char* want;
    } cases[] = {
        {"https://u:p@a.example:8443/x?y#z", "https://a.example:8443/x?y#z"},
        {"https://u@a.example/", "https://a.example/"},
        {"https://:secret@a.example/", "https://a.example/"},
        {"foo://u:p@h/", "foo://h/"},
        {"https://a.example/x", "https://a.example/x"},
        {"mailto:u:p@x", "mailto:u:p@x"},  // no authority: nothing to remove
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Url url = must_parse(c.input);
        EXPECT_EQ(url.href_without_credentials(), c.want);
    }
}

TEST(UrlSerialise, EqualityComparesHrefs) {
    EXPECT_EQ(must_parse("HTTPS://A.example:443"), must_parse("https://a.example/"));
    EXPECT_NE(must_parse("https://a.example/"), must_parse("https://a.example/#"));
}

TEST(UrlDefaultPort, KnowsTheSpecialSchemes) {
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("HTTP"), std::nullopt);  // schemes are compared parsed
    EXPECT_EQ(default_port("quarnel-asset"), std::nullopt);
}

}  // namespace
}  // namespace quarnel::links
