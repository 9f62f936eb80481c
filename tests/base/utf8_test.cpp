#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::utf8 {
namespace {

TEST(Utf8, ValidityAndLossyReading) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"b\xC3\xBC" "cher \xE2\x80\xA6 \xF0\x9F\x93\xA7", true, "b\xC3\xBC" "cher \xE2\x80\xA6 \xF0\x9F\x93\xA7"},
        {"\xC0\xAF", false, fffd + fffd},                 // overlong "/"
        {"\xED\xA0\x80", false, fffd + fffd + fffd},      // surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x80", false, fffd},                        // cut short: one maximal subpart
        {"\xE2\x80x", false, fffd + "x"},                 // the next byte starts anew
        {"\xFF", false, fffd},
        {"a\x80z", false, "a" + fffd + "z"},              // lone continuation byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(is_valid(c.bytes), c.valid);
        EXPECT_EQ(to_valid_lossy(c.bytes), c.lossy);
    }
}

// The one decoder: code points of well-formed sequences, one U+FFFD for each
// maximal ill-formed subpart (the Encoding Standard's decode).
TEST(Utf8, DecodesCodePointsAndReplacesIllFormedSubparts) {
    struct Case {
        std::string bytes;
        std::u32string want;
    };
    const Case cases[] = {
        {"", U""},
        {"a", U"a"},
        {"\xC3\xA9", U"\u00E9"},
        {"\xE2\x82\xAC", U"\u20AC"},
        {"\xF0\x9F\x93\xA7", U"\U0001F4E7"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},           // the highest code point
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                  // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},        // surrogate
        {"\xE2\x82x", U"\uFFFDx"},                      // cut short, then a new start
        {"\xF0\x9F\x93", U"\uFFFD"},                    // cut short at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decode_lossy(c.bytes), c.want);
    }
}

TEST(Utf8, CutNeverEndsInsideASequence) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string want;
    };
    const Case cases[] = {
        {"", 4, ""},
        {"abc", 3, "abc"},                         // fits: unchanged
        {"abcd", 3, "abc"},
        {"a\xC3\xA9", 2, "a"},                     // two-byte sequence split: left out whole
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // three-byte sequence split after two
        {"\xF0\x9F\x98\x80x", 3, ""},               // four-byte sequence split: nothing before it
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"ab", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.max_bytes));
        EXPECT_EQ(cut(c.text, c.max_bytes), c.want);
    }
}

}  // namespace
}  // namespace quarnel::utf8
