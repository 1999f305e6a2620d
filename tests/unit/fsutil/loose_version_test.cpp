/*
 * Checks, case by case, how version texts are parsed and ordered. One group of tests runs texts
 * through parse_loose_version and compares the resulting fields: valid, raw, parts and pre. The
 * last test parses two texts and hands both results to compare_loose_versions, once in each
 * direction, so it relies on the parser as well. The tests share no state. Each case carries a
 * label that is printed on failure, and since the checks are EXPECTs, one failing case does not
 * hide the ones after it.
 */
#include "fsutil/loose_version.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The largest value a std::uint64_t can hold, 2^64 - 1. A part with this value must still parse,
// while the text one higher has to be refused.
constexpr std::uint64_t kMax = 18'446'744'073'709'551'615u;

// std::strong_ordering has no stream operator, so a failure message needs the result spelled out
// as a word.
const char* order_name(std::strong_ordering o) {
    return o < 0 ? "less" : o > 0 ? "greater" : "equal";
}

TEST(ParseLooseVersion, ReadsValidTexts) {
    struct Case {
        const char* label;
        std::string text;
        // The text after trimming. The build part stays in it, although it shows up in neither
        // parts nor pre.
        std::string raw;
        std::vector<std::uint64_t> parts;
        // No value means there was no '-' section. An empty string means there was one with
        // nothing in it, as in "1.2-", and the comparison treats the two differently.
        std::optional<std::string> pre;
    };
    // The '+' section has to be cut off before a '-' is looked for, otherwise "1.2+build-x" would
    // gain the pre-release "x". Non-ASCII white space is written as its UTF-8 bytes. The literal
    // is split before "1.2" because a hex escape takes in every hex digit that follows it, so
    // "\x831" would be read as one escape.
    const Case cases[] = {
        {"all three sections", "1.2.3-rc.1+build.7", "1.2.3-rc.1+build.7", {1, 2, 3}, "rc.1"},
        {"a single number", "7", "7", {7}, std::nullopt},
        {"leading zeros", "01.002", "01.002", {1, 2}, std::nullopt},
        {"the largest number", "18446744073709551615", "18446744073709551615", {kMax}, std::nullopt},
        {"an empty pre-release", "1.2-", "1.2-", {1, 2}, ""},
        {"only the first '-' splits", "1.0-beta-2", "1.0-beta-2", {1, 0}, "beta-2"},
        {"a '-' in the build part is no pre-release", "1.2+build-x", "1.2+build-x", {1, 2}, std::nullopt},
        {"ASCII white space trimmed", " \t1.2\r\n", "1.2", {1, 2}, std::nullopt},
        {"vertical tab and next line trimmed", "\v1.2\xC2\x85", "1.2", {1, 2}, std::nullopt},
        {"no-break, em and ideographic spaces trimmed", "\xC2\xA0\xE2\x80\x83" "1.2\xE3\x80\x80", "1.2", {1, 2},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const LooseVersion v = parse_loose_version(c.text);
        EXPECT_TRUE(v.valid) << c.label;
        EXPECT_EQ(v.raw, c.raw) << c.label;
        EXPECT_EQ(v.parts, c.parts) << c.label;
        EXPECT_EQ(v.pre, c.pre) << c.label;
    }
}

TEST(ParseLooseVersion, KeepsOnlyTheTextOfInvalidOnes) {
    struct Case {
        const char* label;
        std::string text;
        std::string raw;
    };
    // One bad part makes the whole text invalid: "1.2.x" must not leave {1, 2} behind in parts.
    // Trimming still applies to raw, so a text of white space alone ends up empty. The number
    // above kMax has to be refused, not wrapped round to 0.
    const Case cases[] = {
        {"a letter before the numbers", "V1.2-beta", "V1.2-beta"},
        {"an empty part", "1..2", "1..2"},
        {"a trailing dot", "1.", "1."},
        {"a part that is not a number", "1.2.x", "1.2.x"},
        {"nothing before the build part", "+1.2", "+1.2"},
        {"nothing before the pre-release", "-beta", "-beta"},
        {"a sign", "1.+2", "1.+2"},
        {"white space inside", "1. 2", "1. 2"},
        {"one above the largest number", "18446744073709551616", "18446744073709551616"},
        {"empty", "", ""},
        {"only white space", " \xE3\x80\x80 ", ""},
        {"a word", "latest", "latest"},
        {"invalid UTF-8 is not trimmed", "1.2\xC2", "1.2\xC2"},
        {"a lone continuation byte is not trimmed", "\x80" "1.2", "\x80" "1.2"},
    };
    for (const auto& c : cases) {
        const LooseVersion v = parse_loose_version(c.text);
        EXPECT_FALSE(v.valid) << c.label;
        EXPECT_EQ(v.raw, c.raw) << c.label;
        EXPECT_TRUE(v.parts.empty()) << c.label;
        EXPECT_FALSE(v.pre.has_value()) << c.label;
    }
}

TEST(CompareLooseVersions, OrdersVersions) {
    using std::strong_ordering;
    struct Case {
        const char* label;
        std::string a;
        std::string b;
        strong_ordering expected;
    };
    // Identifiers are compared one by one, and a word is above a number. In "beta-2" against
    // "beta.2" the first identifiers are "beta-2" and "beta", so the longer word wins before the 2
    // is reached. An empty identifier counts as a word, which puts "1.2-" above "1.2-0". As soon
    // as one side is invalid the raw texts decide: "V1.2" is above "1.3" because 'V' is a higher
    // byte than '1'.
    const Case cases[] = {
        {"missing parts count as 0", "1.2", "1.2.0", strong_ordering::equal},
        {"numbers, not text", "1.10", "1.9", strong_ordering::greater},
        {"numbers in a later part", "1.20.4", "1.20.10", strong_ordering::less},
        {"the first differing part decides", "0.1.19", "0.2.0", strong_ordering::less},
        {"the largest numbers", "18446744073709551615", "18446744073709551614", strong_ordering::greater},
        {"a release is above its pre-release", "1.0.0-alpha", "1.0.0", strong_ordering::less},
        {"more identifiers are greater", "1.0.0-alpha", "1.0.0-alpha.1", strong_ordering::less},
        {"numeric identifiers below words", "1.0.0-alpha.1", "1.0.0-alpha.beta", strong_ordering::less},
        {"words by bytes", "1.0.0-alpha.beta", "1.0.0-beta", strong_ordering::less},
        {"numeric identifiers by value", "1.0.0-beta.2", "1.0.0-beta.11", strong_ordering::less},
        {"the first identifier decides", "1.0.0-rc.1", "1.0.0-beta.11", strong_ordering::greater},
        {"upper case sorts before lower case", "1.0.0-Beta", "1.0.0-alpha", strong_ordering::less},
        {"leading zeros in identifiers", "1.2.3-rc.01", "1.2.3-rc.1", strong_ordering::equal},
        {"build metadata takes no part", "1.2.3+build.7", "1.2.3", strong_ordering::equal},
        {"build metadata after a pre-release", "1.2-beta+exp.sha", "1.2-beta", strong_ordering::equal},
        {"surrounding white space", " 1.2 ", "1.2", strong_ordering::equal},
        {"a word is above its prefix", "1.0-beta-2", "1.0-beta.2", strong_ordering::greater},
        {"an empty pre-release is still a pre-release", "1.2-", "1.2", strong_ordering::less},
        {"an empty identifier is not numeric", "1.2-", "1.2-0", strong_ordering::greater},
        {"an empty identifier is a prefix of any word", "1.2-", "1.2-a", strong_ordering::less},
        {"invalid against valid by text", "V1.2", "1.3", strong_ordering::greater},
        {"a word against a version by text", "2.0", "latest", strong_ordering::less},
        {"two invalid texts by bytes", "abc", "abd", strong_ordering::less},
        {"a text above its prefix", "1.2.x", "1.2.", strong_ordering::greater},
        {"the same invalid text", "1.2.x", "1.2.x", strong_ordering::equal},
    };
    for (const auto& c : cases) {
        const LooseVersion a = parse_loose_version(c.a);
        const LooseVersion b = parse_loose_version(c.b);
        const auto forward = compare_loose_versions(a, b);
        const auto backward = compare_loose_versions(b, a);
        EXPECT_EQ(forward, c.expected) << c.label << ": " << c.a << " vs " << c.b << " gave " << order_name(forward);
        // Comparing 0 with an ordering turns it round: less becomes greater, and equal stays
        // equal. Swapping the arguments must give exactly that.
        EXPECT_EQ(backward, 0 <=> forward) << c.label << ": not antisymmetric";
    }
}

}  // namespace
}  // namespace vorn
