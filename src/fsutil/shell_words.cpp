/*
 * Text stays bare only when every byte is on a list of plain ones; anything else is quoted.
 */
#include "fsutil/shell_words.h"

#include <algorithm>

namespace vorn {

namespace {

// Marks no shell gives a meaning to inside a word.
constexpr std::string_view kShellPlainMarks = "/._-+,:=@%";

}  // namespace

std::string shell_quoted(std::string_view text) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               static_cast<unsigned char>(c) >= 0x80 || kShellPlainMarks.find(c) != std::string_view::npos;
    };
    // Empty text must become '', or the word would vanish from the command.
    if (!text.empty() && std::ranges::all_of(text, plain)) return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped one, opens again: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace vorn
