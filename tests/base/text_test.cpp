#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::text {
namespace {

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
    struct Case {
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"plain/path", "plain/path"},
        {"%41%62c", "Abc"},
        {"%2f%2F", "//"},                          // either case
        {"a%20b", "a b"},
        {"%C3%BC", "\xC3\xBC"},
        {"%ff%00x", std::string("\xFF\0x", 3)},    // any byte, NUL included
        {"%", "%"},                                // no digits: stays
        {"%4", "%4"},                              // one digit at the end
        {"%4g", "%4g"},                            // not hex
        {"%%41", "%A"},                            // the first "%" stays, the escape decodes
        {"%2541", "%41"},                          // decoded once only
        {"ab%4", "ab%4"},
        {"%41%", "A%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percent_decode(c.input), c.want);
    }
}

TEST(PercentEncodeByte, WritesUpperCaseHexThatDecodesBack) {
    std::string encoded;
    for (const unsigned char b : {0x00, 0x2B, 0x7F, 0xAB, 0xFF}) percent_encode_byte(encoded, b);
    EXPECT_EQ(encoded, "%00%2B%7F%AB%FF");
    for (int b = 0; b < 256; ++b) {
        std::string one;
        percent_encode_byte(one, static_cast<unsigned char>(b));
        EXPECT_EQ(percent_decode(one), std::string(1, static_cast<char>(b))) << one;
    }
}

TEST(PercentEncodeAllButUnreserved, LeavesOnlyLettersDigitsAndFourMarks) {
    struct Case {
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"https://m.example/inbox?x=1#top", "https%3A%2F%2Fm.example%2Finbox%3Fx%3D1%23top"},
        {"%41", "%2541"},                           // an escape is encoded again, not kept
        {"\xC3\xBC", "%C3%BC"},                     // UTF-8 byte by byte
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"+!*'()", "%2B%21%2A%27%28%29"},           // sub-delimiters are reserved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percent_encode_all_but_unreserved(c.input), c.want);
        EXPECT_EQ(percent_decode(percent_encode_all_but_unreserved(c.input)), c.input);
    }
}

TEST(EqualIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"%2E", "%2e", true},
        {"", "", true},
        {"abc", "abcd", false},                 // lengths differ
        {"@", "`", false},                      // 0x40 and 0x60 are no letters
        {"[", "{", false},
        {"\xC3\xA9", "\xC3\x89", false},        // non-ASCII bytes match exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal);
        EXPECT_EQ(equal_ignoring_ascii_case(c.b, c.a), c.equal);
    }
}

TEST(HexDigitValue, ReadsEitherCaseAndRefusesTheRest) {
    struct Case {
        char32_t digit;
        int want;
    };
    const Case cases[] = {
        {U'0', 0}, {U'9', 9}, {U'a', 10}, {U'f', 15}, {U'A', 10}, {U'F', 15},
        {U'g', -1}, {U'G', -1}, {U'/', -1}, {U':', -1}, {U'@', -1}, {U'`', -1},
        {U'\0', -1},
        {U'\uFF10', -1},  // a full-width digit is no hex digit
        {0x130, -1},      // nor is a letter that lower-cases to "i"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.digit));
        EXPECT_EQ(hex_digit_value(c.digit), c.want);
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"x", "x"},
        {"  a b  ", "a b"},                                     // inner blanks stay
        {"\t\n\v\f\r x \r\n", "x"},
        {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                 // U+0085, U+00A0, U+1680
        {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, U+200A, U+2028, U+2029
        {"\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},         // U+202F, U+205F, U+3000
        {" \xE3\x80\x80 ", ""},                                 // only white space
        // Not White_Space: zero-width space, byte order mark, U+180E.
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
        // Ill-formed bytes are content, also a lone byte of a space's sequence.
        {" \xFF ", "\xFF"},
        {"\xC2 x", "\xC2 x"},
        {" \xE3\x80 ", "\xE3\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_white_space(c.input), c.want);
    }
}

TEST(Bounded, CutsOutsideTextOnACharacterBoundary) {
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        const char* name;
        std::string input;
        std::size_t max;
        std::string want;
    };
    const Case cases[] = {
        {"empty", "", 5, ""},
        {"exactly the bound", "abcde", 5, "abcde"},
        {"one over", "abcdef", 5, "abcde" + ellipsis},
        // Characters, not bytes: three two-byte letters fit a bound of three.
        {"multi-byte fits", "\xC3\xA4\xC3\xB6\xC3\xBC", 3, "\xC3\xA4\xC3\xB6\xC3\xBC"},
        {"multi-byte cut", "\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6" + ellipsis},
        {"four-byte cut after one", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80" + ellipsis},
        // Not UTF-8: each ill-formed part is one replacement character.
        {"invalid bytes replaced", "a\xFF\xFE" "b", 10, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"truncated sequence at the end", "ab\xE2\x80", 10, "ab\xEF\xBF\xBD"},
        {"a megabyte of x", std::string(1 << 20, 'x'), quoted_characters,
         std::string(quoted_characters, 'x') + ellipsis},
        {"a megabyte of invalid bytes", std::string(1 << 20, '\xFF'), 3,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bounded(c.input, c.max), c.want);
    }
}

}  // namespace
}  // namespace quarnel::text

namespace quarnel::text {
namespace {

TEST(WithoutUserInfo, NoAddressInAMessageTellsItsCredentials) {
    const struct Case {
        std::string text, want;
    } cases[] = {
        // curl's text for a proxy it couldn't use, password with a blank
        {"Unsupported proxy syntax in 'http://alice:S3cret PW@127.0.0.1:3128': bad",
         "Unsupported proxy syntax in 'http://127.0.0.1:3128': bad"},
        {"GET https://bob@updates.example/x?u=a@b failed", "GET https://updates.example/x?u=a@b failed"},
        {"two: http://a:b@one.example/ and ftp://c:d@two.example", "two: http://one.example/ and ftp://two.example"},
        {"imaps://me%40x:pw@mail.example:993/INBOX", "imaps://mail.example:993/INBOX"},
        // No user info: nothing changes.
        {"see https://mail.example/help for mail@example.com", "see https://mail.example/help for mail@example.com"},
        {"http://host\nuser@elsewhere", "http://host\nuser@elsewhere"},
        {"no address at all, just @ and ://", "no address at all, just @ and ://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(without_user_info(c.text), c.want);
        EXPECT_EQ(bounded(c.text), c.want) << "messages quote outside text through bounded";
    }
    // A long text is read in bounded steps and still loses every password.
    std::string long_text;
    for (int i = 0; i < 20000; ++i) long_text += "http://u:p@h.example ";
    EXPECT_EQ(without_user_info(long_text).find("u:p@"), std::string::npos);
}

}  // namespace
}  // namespace quarnel::text

namespace quarnel::text {
namespace {

// Every outside text in a log line: one line, bounded, no credentials.
TEST(ForLog, KeepsOutsideTextOnItsLineAndSmall) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string replacement = "\xEF\xBF\xBD";
    const struct Case {
        const char* name;
        std::string input;
        std::string want;
    } cases[] = {
        {"plain", "https://x.example/a", "https://x.example/a"},
        {"a forged second line", "x\n[quarnel-mail] fake", "x" + replacement + "[quarnel-mail] fake"},
        {"other controls", "a\rb\x1b[31mc\u0085d", "a" + replacement + "b" + replacement + "[31mc" + replacement + "d"},
        {"credentials", "https://user:secret@x.example/", "https://x.example/"},
        {"a megabyte", std::string(1 << 20, 'a'), std::string(logged_characters, 'a') + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(for_log(c.input), c.want);
    }
}

}  // namespace
}  // namespace quarnel::text
