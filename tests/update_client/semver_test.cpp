/*
 * These tests fix the contract of the semver library. parse accepts strict MAJOR.MINOR.PATCH texts
 * with optional pre-release and build parts and otherwise gives an error text, and to_string
 * writes an accepted version back unchanged. Comparison comes in two strengths: compare_precedence
 * ignores build metadata, while identical takes it into account. The comparison tests get their
 * versions through the helper `parsed`, which records a failure of its own if a text doesn't
 * parse.
 */
#include "semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::semver {
namespace {

// Unwraps a parse result for tests whose subject is something else. ASSERT_TRUE can't be used
// here, since it returns without a value; instead the failure is recorded and a default Version
// lets the caller go on. The error is read only if there is one.
Version parsed(std::string_view text) {
    auto version = parse(text);
    EXPECT_TRUE(version.ok()) << text << ": " << (version.ok() ? "" : version.error());
    return version.ok() ? *version : Version{};
}

TEST(SemverParse, AcceptsStrictVersionsAndWritesThemBackUnchanged) {
    // The last row holds 2^64 - 1, the largest accepted number, in all three parts. The long
    // pre-release number in the row before is larger still and must be accepted too, so numeric
    // identifiers can't be limited to 64 bits.
    const char* const valid[] = {
        "0.0.0",
        "1.2.3",
        "10.20.30",
        "1.0.0-0",
        "1.0.0-alpha.1",
        "1.0.0-0A.is.legal",
        "1.0.0-alpha0.valid",
        "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
        "1.1.2-prerelease+meta",
        "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
        "1.0.0+001",  // build metadata may have leading zeros
        "1.0.0-alpha.99999999999999999999999",
        "18446744073709551615.18446744073709551615.18446744073709551615",
    };
    for (const char* text : valid) {
        SCOPED_TRACE(text);
        const auto version = parse(text);
        // Ends the test at the first refused text, because the next line needs a value to work on.
        ASSERT_TRUE(version.ok()) << version.error();
        EXPECT_EQ(version->to_string(), text);
    }
}

TEST(SemverParse, RejectsTextsOutsideTheGrammar) {
    // Both overflow rows begin with a number of 20 digits, or have one in the middle, just as long
    // as the largest accepted one. Counting digits therefore can't replace a real overflow check.
    const char* const invalid[] = {
        "",                          // nothing
        "1",                         // too few parts
        "1.2",                       // too few parts
        "1.2.3.4",                   // too many parts
        "1..3",                      // empty part
        "01.1.1",                    // leading zero
        "1.01.1",                    // leading zero
        "1.1.01",                    // leading zero
        "1.2.3-0123",                // leading zero in numeric pre-release identifier
        "1.2.3-alpha.01",            // the same, later identifier
        "1.2.3-",                    // empty pre-release
        "1.2.3+",                    // empty build metadata
        "1.2.3-alpha..1",            // empty pre-release identifier
        "1.2.3+build..1",            // empty build identifier
        "1.2.3-alpha_beta",          // character outside [0-9A-Za-z-]
        "1.2.3+build+2",             // second plus
        "1.2.3-é",                   // non-ASCII
        "v1.2.3",                    // prefix
        " 1.2.3",                    // blank
        "1.2.3 ",                    // blank
        "-1.2.3",                    // sign
        "+1.2.3",                    // sign
        "1.-2.3",                    // sign
        "18446744073709551616.0.0",  // one above 2^64 - 1
        "1.99999999999999999999.0",  // far above 2^64 - 1
        "1.2.3-+",                   // empty pre-release and build
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).ok());
    }
}

TEST(SemverParse, ErrorsNameTheTextAndTheCause) {
    // Messages are compared in full, so a change of wording has to be made here too. They quote
    // the whole input first and then, where there is one, the offending piece: "01" for 01.2.3,
    // but only the expected form for 1.2.
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"1.2", "Invalid version \"1.2\": expected MAJOR.MINOR.PATCH"},
        {"01.2.3", "Invalid version \"01.2.3\": leading zero in \"01\""},
        {"1.2.3-a..b", "Invalid version \"1.2.3-a..b\": empty pre-release identifier"},
        {"1.2.3+a_b",
         "Invalid version \"1.2.3+a_b\": build metadata identifier \"a_b\" may only hold "
         "[0-9A-Za-z-]"},
        {"18446744073709551616.0.0",
         "Invalid version \"18446744073709551616.0.0\": number \"18446744073709551616\" is too "
         "large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = parse(c.text);
        ASSERT_FALSE(version.ok());
        EXPECT_EQ(version.error(), c.error);
    }
}

TEST(SemverParse, SplitsTheApplicationVersionIntoItsParts) {
    // Identifiers are split at the dots and kept as texts, even numeric ones. The word "build"
    // follows a hyphen here, so "build" and "9" are pre-release identifiers and the build list
    // stays empty.
    const Version version = parsed("0.1.0-build.9");
    EXPECT_EQ(version.major, 0u);
    EXPECT_EQ(version.minor, 1u);
    EXPECT_EQ(version.patch, 0u);
    EXPECT_EQ(version.pre_release, (std::vector<std::string>{"build", "9"}));
    EXPECT_TRUE(version.build.empty());

    const Version with_build = parsed("2.3.4+exp.sha.5114f85");
    EXPECT_EQ(with_build.build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
    EXPECT_EQ(with_build.major, 2u);
}

TEST(SemverPrecedence, OrdersReleasesAndPreReleasesAsSemanticVersioningDefines) {
    // Neighbours show the rules: numbers compare by value (9 before 10), a number comes before a
    // word (10 before alpha), a shorter list before a longer one that starts with it (alpha before
    // alpha.1), and a pre-release before its release (rc.1 before 1.0.0). A new entry must go to
    // its exact place and must not equal another in precedence, as the loops take the expected
    // results from the positions.
    const char* const ascending[] = {
        "0.9.99",         "1.0.0-0",       "1.0.0-9",          "1.0.0-10",
        "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2",   "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.1",          "1.1.0",         "2.0.0",            "10.0.0",
        "18446744073709551615.0.0",
    };
    const std::size_t count = std::size(ascending);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
            // Runs over all pairs in both directions and over each version with itself. The
            // indexes give the expected std::strong_ordering: i = 1 and j = 2 is less, the reverse
            // is greater, and i = j is equal.
            EXPECT_EQ(compare_precedence(parsed(ascending[i]), parsed(ascending[j])), i <=> j);
        }
    }
}

TEST(SemverPrecedence, ComparesLongNumericIdentifiersByValue) {
    // The long number doesn't fit into 64 bits, yet it must rank above 9 and, being numeric, below
    // the word "a" in the next check.
    EXPECT_EQ(compare_precedence(parsed("1.0.0-alpha.99999999999999999999999"),
                                 parsed("1.0.0-alpha.9")),
              std::strong_ordering::greater);
    EXPECT_EQ(compare_precedence(parsed("1.0.0-alpha.99999999999999999999999"),
                                 parsed("1.0.0-alpha.a")),
              std::strong_ordering::less);
}

TEST(SemverIdentity, BuildMetadataCountsForIdentityButNotForPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        bool identical;
    };
    const Case cases[] = {
        {"1.4.0", "1.4.0", true},
        {"1.4.0+build.2", "1.4.0+build.2", true},
        {"1.4.0", "1.4.0+build.2", false},
        {"1.4.0+build.2", "1.4.0+build.3", false},
        {"1.4.0+build", "1.4.0+build.2", false},
        {"1.4.0-rc.1+x", "1.4.0-rc.1+x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(identical(parsed(c.a), parsed(c.b)), c.identical);
        // Holds for every row, also where `identical` is false: 1.4.0 and 1.4.0+build.2 rank the
        // same and are still two different versions.
        EXPECT_EQ(compare_precedence(parsed(c.a), parsed(c.b)), std::strong_ordering::equal);
    }
    // Outside the table because precedence differs here as well, while the loop expects it to be
    // equal.
    EXPECT_FALSE(identical(parsed("1.4.0-rc.1"), parsed("1.4.0-rc.2")));
    EXPECT_FALSE(identical(parsed("1.4.0"), parsed("1.4.1")));
}

}  // namespace
}  // namespace quarnel::semver
