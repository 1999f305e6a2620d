#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Text rules shared by the user's inputs, the mod records and the mock backend. Lengths are in
// bytes unless a rule counts characters.

// Without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing. Bytes that are not UTF-8 become the replacement character first.
std::string lowercase_unicode(std::string_view text);

// The number of Unicode scalar values; each byte that is not part of valid UTF-8 counts as one.
std::size_t count_characters(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text (all of it when shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// Whether the character is Unicode white space.
bool is_unicode_space(char32_t c);

// The pieces of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text as UTF-8 (`utf8_lossy`) without its control, format and line or paragraph separator
// characters (Unicode Cc, Cf, Zl, Zp): what text from outside keeps out of a sentence it is shown in,
// where a bidirectional override or isolate would lay the rest of the sentence out backwards.
std::string without_controls_or_formats(std::string_view text);

}  // namespace vorn
