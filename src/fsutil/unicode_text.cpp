#include "fsutil/unicode_text.h"

#include <memory>

#include <glib.h>

namespace vorn {

namespace {

// GLib's space test leaves out two characters that Unicode counts as white space.
constexpr gunichar kLineTabulation = 0x0B;
constexpr gunichar kNextLine = 0x85;

bool is_unicode_white_space(gunichar c) { return g_unichar_isspace(c) || c == kLineTabulation || c == kNextLine; }

bool is_invalid(gunichar c) { return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2); }

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GlibText = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end) {
        const gunichar c = g_utf8_get_char_validated(begin, end - begin);
        if (is_invalid(c) || !is_unicode_white_space(c)) break;
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr) last = begin;
        const gunichar c = g_utf8_get_char_validated(last, end - last);
        if (is_invalid(c) || g_utf8_next_char(last) != end || !is_unicode_white_space(c)) break;
        end = last;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

std::string lowercase_unicode(std::string_view text) {
    if (text.empty()) return {};  // an empty view may have no storage at all, which GLib refuses
    const GlibText valid{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
    const GlibText lower{g_utf8_strdown(valid.get(), -1)};
    return lower.get();
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        p = is_invalid(c) ? p + 1 : g_utf8_next_char(p);
        ++count;
    }
    return count;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < count && p < end; ++i) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        p = is_invalid(c) ? p + 1 : g_utf8_next_char(p);
    }
    return {text.data(), static_cast<std::size_t>(p - text.data())};
}

bool is_unicode_space(char32_t c) { return is_unicode_white_space(static_cast<gunichar>(c)); }

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    const char* piece_start = nullptr;
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        const bool invalid = is_invalid(c);
        const char* next = invalid ? p + 1 : g_utf8_next_char(p);
        if (!invalid && is_unicode_white_space(c)) {
            if (piece_start != nullptr) pieces.emplace_back(piece_start, static_cast<std::size_t>(p - piece_start));
            piece_start = nullptr;
        } else if (piece_start == nullptr) {
            piece_start = p;
        }
        p = next;
    }
    if (piece_start != nullptr) pieces.emplace_back(piece_start, static_cast<std::size_t>(end - piece_start));
    return pieces;
}

bool is_valid_utf8(std::string_view bytes) { return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr); }

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    const GlibText valid{g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()))};
    return valid.get();
}

}  // namespace vorn
