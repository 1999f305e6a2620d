#include "fsutil/white_space.h"

#include <algorithm>
#include <array>
#include <utility>

#include <glib.h>

namespace vorn {

namespace {

// Code points with the Unicode White_Space property.
constexpr std::array<std::pair<gunichar, gunichar>, 10> kWhiteSpaceRanges = {{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// Any code point that is not white space, including the "not valid UTF-8" answers of GLib
// ((gunichar)-1 and -2), ends the trimming.
bool is_white_space(gunichar c) {
    return std::ranges::any_of(kWhiteSpaceRanges, [c](const auto& r) { return c >= r.first && c <= r.second; });
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
        if (!is_white_space(c)) break;
        text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
    }
    while (!text.empty()) {
        const char* end = text.data() + text.size();
        const char* last = g_utf8_find_prev_char(text.data(), end);
        if (last == nullptr) break;
        const gunichar c = g_utf8_get_char_validated(last, end - last);
        if (!is_white_space(c) || g_utf8_next_char(last) != end) break;
        text.remove_suffix(static_cast<std::size_t>(end - last));
    }
    return text;
}

}  // namespace vorn
