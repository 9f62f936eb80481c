// Host parsing against cases in the style of the URL Standard's
// web-platform tests: the host rows of its URL test data, and its
// domain-to-ASCII rows, each run as "https://" + input + "/".
#include "links/host.hpp"

#include <gtest/gtest.h>

#include <string>

#include "links/url.hpp"

namespace quarnel::links {
namespace {

const std::string long_label = "x01234567890123456789012345678901234567890123456789012345678901x";  // 64 octets

// A row either parses to `href` or fails (href empty).
struct Case {
    std::string input;
    std::string href;
};

void check(const Case& c) {
    SCOPED_TRACE(c.input);
    const Result<Url> parsed = parse(c.input);
    if (c.href.empty()) {
        EXPECT_FALSE(parsed.ok()) << parsed->href();
        return;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->href(), c.href);
}

TEST(HostParse, UrlTestDataHostRows) {
    const Case cases[] = {
        {"https://%e2%98%83", "https://xn--n3h/"},  // a snowman, percent-encoded
        {"http://☃.net/", "http://xn--n3h.net/"},
        {"https://xn--n3h.example/", "https://xn--n3h.example/"},
        {"https://xn--ls8h.la/", "https://xn--ls8h.la/"},  // an emoji label: valid in UTS #46
        {"http://你好你好", "http://xn--6qqa088eba/"},
        {"https://faß.ExAmPlE/", "https://xn--fa-hia.example/"},  // non-transitional
        {"sc://faß.ExAmPlE/", "sc://fa%C3%9F.ExAmPlE/"},          // opaque: untouched
        {"http://ς/", "http://xn--3xa/"},                          // final sigma stays
        {"http://www.foo。bar.com", "http://www.foo.bar.com/"},    // ideographic full stop
        {"http://Ｇｏ.com", "http://go.com/"},
        {"http://%41.com", "http://a.com/"},
        {"http://GOO\u200b\u2060\ufeffgoo.com", "http://googoo.com/"},  // ignored code points
        {"http://a\u00ADb/", "http://ab/"},                             // soft hyphen is ignored
        {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
        {"http://０Ｘｃ０．０２５０．０１", "http://192.168.0.1/"},
        {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
        {"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
        {"http://999999999", "http://59.154.201.255/"},
        {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
        {"http://" + long_label + "/", "http://" + long_label + "/"},  // labels over 63 octets
        // Rejected:
        {"https://\u00AD/", ""},                            // nothing left after mapping
        {"http://\ufdd0zyx.com", ""},                       // a noncharacter
        {"http://%ef%b7%90zyx.com", ""},                    // the same, percent-encoded
        {"http://％４１.com", ""},                          // full-width "%41" maps to a "%"
        {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", ""},
        {"http://a.b.c.xn--pokxncvks", ""},                 // Punycode that decodes to nothing valid
        {"http://10.0.0.xn--pokxncvks", ""},
        {"http://a.b.c.XN--pokxncvks", ""},
        {"http://10.0.0.xN--pokxncvks", ""},
        {"http://%3g%78%63%30%2e%30%32%35%30%2E.01", ""},   // a "%" is left
        {"http://192.168.0.257", ""},
        {"http://hello%00", ""},
        {"http://[www.google.com]/", ""},
        {"http://192.168.0.1 hello", ""},
        {"http://a\u200Cb/", ""},                           // joiner outside its context
        {"http://١٢٣.example/", ""},                        // bidi: a label may not start with a digit of that kind
    };
    for (const Case& c : cases) check(c);
}

TEST(HostParse, DomainToAsciiRows) {
    struct Row {
        std::string input;
        std::string output;  // empty: failure
    };
    const Row rows[] = {
        // Hyphens are not checked.
        {"aa--", "aa--"},
        {"a†--", "xn--a---kp0a"},
        {"ab--c", "ab--c"},
        {"-x", "-x"},
        {"-†", "xn----xhn"},
        {"-x.xn--zca", "-x.xn--zca"},
        {"x-.xn--zca", "x-.xn--zca"},
        {"x-.ß", "x-.xn--zca"},
        // Neither are lengths: empty labels, long labels, long names.
        {"x..xn--zca", "x..xn--zca"},
        {"x..ß", "x..xn--zca"},
        {long_label, long_label},
        {"x01234567890123456789012345678901234567890123456789012345678901†",
         "xn--x01234567890123456789012345678901234567890123456789012345678901-6963b"},
        {long_label + ".xn--zca", long_label + ".xn--zca"},
        {long_label + ".ß", long_label + ".xn--zca"},
        {long_label + "." + long_label + "." + long_label + "." + long_label + ".x",
         long_label + "." + long_label + "." + long_label + "." + long_label + ".x"},  // 261 octets
        {"xn--zca.xn--zca", "xn--zca.xn--zca"},
        {"xn--zca.ß", "xn--zca.xn--zca"},
        {"ascii", "ascii"},
        {"≠", "xn--1ch"},
        {"≮", "xn--gdh"},
        {"≯", "xn--hdh"},
        {"ⓧ.example", "x.example"},
        // Rejected Punycode labels:
        {"xn--", ""},              // empty
        {"xn--a", ""},             // decodes to a control character
        {"xn--a.xn--zca", ""},
        {"xn--zca.xn--a", ""},
        {"xn--ASCII-", ""},        // decodes to ASCII only
        {"xn--unicode-.org", ""},
        {"xn--ls8h=", ""},         // not Punycode
        {"xn--tešla", ""},
        {"xn--1ug", ""},           // decodes to a lone zero-width joiner
        {"\u00AD", ""},            // empty after mapping
    };
    for (const Row& row : rows) {
        check({"https://" + row.input + "/", row.output.empty() ? "" : "https://" + row.output + "/"});
    }
}

TEST(HostParse, DomainToAsciiDirectly) {
    EXPECT_EQ(domain_to_ascii(U"B\u00DCCHER.example").value(), "xn--bcher-kva.example");
    EXPECT_EQ(domain_to_ascii(U"MAIL.Example").value(), "mail.example");  // ASCII: lower case only
    EXPECT_EQ(domain_to_ascii(U"xn--a").error(), "invalid international domain name");
    EXPECT_EQ(domain_to_ascii(U"\u00AD").error(), "empty host");
    EXPECT_EQ(host_parse(U"a b", HostKind::opaque).error(), "invalid host character");
    EXPECT_EQ(host_parse(U"\u00FC", HostKind::opaque).value(), "%C3%BC");
    EXPECT_EQ(host_parse(U"[::1]", HostKind::opaque).value(), "[::1]");
    EXPECT_EQ(host_parse(U"0x7f.1", HostKind::special).value(), "127.0.0.1");
}

}  // namespace
}  // namespace quarnel::links
