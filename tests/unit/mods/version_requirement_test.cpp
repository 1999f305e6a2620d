/*
 * Checks how a mod's version requirement, given as JSON, is matched against a version and how it
 * is shown as text. The first test is one table run through requirement_matches; the second
 * compares the output of requirement_text. The two treat odd values differently: a number as
 * requirement never holds, but is shown as "*".
 */
#include "mods/version_requirement.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct MatchCase {
    const char* label;
    // Kept as Json and not as text, because lists, null and values of the wrong type are part of
    // what is tested.
    Json requirement;
    const char* version;
    bool holds;
};

TEST(RequirementMatches, Table) {
    // All tokens of a text must hold, but one entry of a list is enough: ">=1.0 <2.0" refuses 2.0,
    // while ["^1", "^2"] takes 2.3. Emptiness differs too, as empty text holds and an empty list
    // does not. A caret is bounded by the next major even for major 0, so "^0.2.3" takes 0.9.1 and
    // refuses 1.0.0. The last case uses the largest 64-bit number as major: one more would
    // overflow, so no upper end applies.
    const MatchCase cases[] = {
        {"caret with major 0 still bounds at the next major", "^0.2.3", "0.2.3", true},
        {"caret 0.x allows later minors", "^0.2.3", "0.9.1", true},
        {"caret 0.x stops at 1.0.0", "^0.2.3", "1.0.0", false},
        {"caret lower end", "^1.2", "1.2.0", true},
        {"caret high minor", "^1.2", "1.99", true},
        {"caret below the operand", "^1.2", "1.1.9", false},
        {"caret next major", "^1.2", "2.0.0", false},
        {"caret pre-release of the next major is outside", "^1.2", "2.0.0-rc.1", false},
        {"caret pre-release of the operand is older", "^1.2.0", "1.2.0-beta", false},
        {"tilde within the minor", "~1.2.3", "1.2.9", true},
        {"tilde next minor", "~1.2.3", "1.3.0", false},
        {"tilde one part bounds at the next major", "~1", "1.9", true},
        {"tilde one part next major", "~1", "2.0", false},
        {"range inside", ">=1.0 <2.0", "1.5", true},
        {"range upper end", ">=1.0 <2.0", "2.0", false},
        {"range lower end", ">=1.0 <2.0", "0.9", false},
        {"an operator apart from its operand never holds", ">= 1.0", "1.5", false},
        {"wildcard x", "1.x", "1.0", true},
        {"wildcard star", "1.*", "1.99.3", true},
        {"wildcard capital X", "1.X", "1.4", true},
        {"wildcard other major", "1.x", "2.0", false},
        {"wildcard ignores the operator", "<2.x", "2.5", true},
        {"lone x holds for any valid version", "x", "7.3.1", true},
        {"wildcard prefix with a plus", "+1.x", "1.2", true},
        {"wildcard prefix not a number", "a.x", "1.2", false},
        {"equals with missing parts", "=1.0", "1.0.0", true},
        {"plain equals ignores build metadata", "1.0", "1.0+build7", true},
        {"plain equals is not a pre-release", "1.0", "1.0-beta", false},
        {"invalid version, same text", "nightly", "nightly", true},
        {"invalid version, = same text", "=nightly", "nightly", true},
        {"invalid version, star", "*", "nightly", true},
        {"invalid version, comparison", ">=1", "nightly", false},
        {"invalid version, wildcard", "x", "nightly", false},
        {"invalid version, wildcard after its text", "nightly.x", "nightly", false},
        {"an operand that is no version", ">=abc", "1.0", false},
        {"empty text holds", "", "1.0", true},
        {"blank text holds", " \t ", "1.0", true},
        {"tokens split at any white space", ">=1.0\u3000<2.0", "2.5", false},
        {"greater", ">1.0", "1.0.1", true},
        {"less or equal", "<=1.0", "1.0.0", true},
        {"list alternative", Json::array({"^1", "^2"}), "2.3", true},
        {"list none", Json::array({"^1", "^2"}), "3.0", false},
        {"empty list", Json::array(), "1.0", false},
        {"list skips non-texts", Json::array({5, "1.x"}), "1.4", true},
        {"null holds", Json(nullptr), "whatever", true},
        {"a number never holds", Json(5), "5", false},
        {"an object never holds", Json::object(), "1.0", false},
        {"a boolean never holds", Json(true), "1.0", false},
        {"caret at the top of the range has no upper end", "^18446744073709551615", "18446744073709551615.3", true},
    };
    for (const auto& c : cases) {
        // The requirement is printed as JSON, which tells the text "5" from the number 5 when a
        // case fails.
        EXPECT_EQ(requirement_matches(c.requirement, c.version), c.holds)
            << c.label << ": " << c.requirement.dump() << " against " << c.version;
    }
}

TEST(RequirementText, Forms) {
    EXPECT_EQ(requirement_text(Json::array({"^1", "^2"})), "^1 or ^2");
    // Entries that are not text are left out, as they are when matching, and leave no gap between
    // the others.
    EXPECT_EQ(requirement_text(Json::array({"^1", 3, "^2"})), "^1 or ^2");
    EXPECT_EQ(requirement_text(Json(nullptr)), "*");
    EXPECT_EQ(requirement_text(Json(5)), "*");
    // With no entry to join the text is empty, and not the "*" that null gives.
    EXPECT_EQ(requirement_text(Json::array()), "");
    // Blanks around the text are kept; only matching ignores them.
    EXPECT_EQ(requirement_text(Json(" >=1.0 ")), " >=1.0 ");
}

}  // namespace
}  // namespace vorn
