/*
 * Pins down how replace_all scans a text, with one call for each row of a table.
 */
#include <gtest/gtest.h>

#include "fsutil/text_replace.h"

namespace vorn {
namespace {

TEST(ReplaceAll, LeftToRightWithoutSearchingWhatWasPutIn) {
    struct Case {
        const char* label;
        const char* text;
        const char* from;
        const char* to;
        const char* out;
    };
    // In "aaa" the match at index 0 takes two characters, so the search goes on at index 2, where
    // one "a" is too short to match: "ba".
    const Case cases[] = {
        {"every occurrence", "{v}-{v}", "{v}", "1.0", "1.0-1.0"},
        {"growing a short text", "http://a", "http://", "https://", "https://a"},
        {"what was put in is not searched again", "aa", "a", "aa", "aaaa"},
        {"matches do not overlap", "aaa", "aa", "b", "ba"},
        {"no occurrence", "text", "{x}", "y", "text"},
        {"an empty pattern matches nothing", "text", "", "y", "text"},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.out) << c.label;
}

}  // namespace
}  // namespace vorn
