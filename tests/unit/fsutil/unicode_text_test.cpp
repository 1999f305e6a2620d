#include <gtest/gtest.h>

#include <string>

#include "fsutil/paths.h"
#include "fsutil/unicode_text.h"

namespace vorn {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// The same answers as Python's and Rust's lossy decoders: the longest start of a well-formed
// sequence is replaced once, a byte that cannot start or continue one on its own.
TEST(Utf8Lossy, EachInvalidSequenceBecomesOneReplacement) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"valid text stays", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a stray byte, then a cut-off sequence at the end", "c\xFF\xE2\x82", "c" + kR + kR},
        {"a cut-off four-byte sequence", "\xF0\x9F\x98", kR},
        {"a cut-off sequence before plain text", "\xE2\x82" "a", kR + "a"},
        {"lone continuation bytes, one each", "\x80\x80", kR + kR},
        {"an overlong form, byte by byte", "\xC0\xAF", kR + kR},
        {"an overlong three-byte form", "\xE0\x80\xAF", kR + kR + kR},
        {"a surrogate", "\xED\xA0\x80x", kR + kR + kR + "x"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR},
        {"a byte that starts nothing", "\xF5", kR},
        {"a NUL byte is text", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.label;
        // What the repair gives back is text by the same rule that judges its input.
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes))) << c.label;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.label;
    }
}

TEST(Utf8Lossy, PathsAndLowerCaseTextUseTheSameReplacement) {
    EXPECT_EQ(path_display_text("/home/c\xFF\xE2\x82/x"), "/home/c" + kR + kR + "/x");
    EXPECT_EQ(path_compare_key("/home/\xF0\x9F\x98/"), "/home/" + kR);
    EXPECT_EQ(lowercase_unicode("A\xE2\x82" "B"), "a" + kR + "b");
}

// Text from outside shown inside a sentence of ours keeps nothing that would move the rest of the
// sentence, break it or hide in it; what the reader sees of the text itself stays.
TEST(TextShownInASentence, KeepsNoControlFormatOrSeparatorCharacter) {
    struct Case {
        const char* label;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"bidirectional overrides and embeddings", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "abcdef"},
        {"bidirectional isolates and marks", "\u2066a\u2067b\u2068c\u2069\u200Ed\u200F", "abcd"},
        {"line and paragraph separators", "a\u2028b\u2029c", "abc"},
        {"C0 and C1 controls, a NUL byte among them", std::string("a\tb\n\x1b[1m") + '\0' + "c\u0085d\u009Be",
         "ab[1mcde"},
        {"invisible format characters", "\u00ADa\u200Bb\u2060c\uFEFF", "abc"},
        {"spaces of every width stay", "a b\u00A0c\u3000d", "a b\u00A0c\u3000d"},
        {"letters of any script stay", "Spiele \u00DC \u0434\u0438\u0441\u043A", "Spiele \u00DC \u0434\u0438\u0441\u043A"},
        {"bytes that are not UTF-8 are shown as such", "a\xFF" "b", "a" + kR + "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_controls_or_formats(c.text), c.shown) << c.label;
    }
}

}  // namespace
}  // namespace vorn
