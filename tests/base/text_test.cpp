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

}  // namespace
}  // namespace quarnel::text
