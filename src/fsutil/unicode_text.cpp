#include "fsutil/unicode_text.h"

#include <algorithm>
#include <memory>

#include <glib.h>

namespace vorn {

namespace {

// GLib's space test leaves out two characters that Unicode counts as white space.
constexpr gunichar kLineTabulation = 0x0B;
constexpr gunichar kNextLine = 0x85;

bool is_unicode_white_space(gunichar c) { return g_unichar_isspace(c) || c == kLineTabulation || c == kNextLine; }

bool is_invalid(gunichar c) { return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2); }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr unsigned char kContinuationLow = 0x80;
constexpr unsigned char kContinuationHigh = 0xBF;

// A well-formed UTF-8 sequence by its first byte: its length and the range its second byte must
// fall in (narrower after E0, ED, F0 and F4, which keeps out overlong forms, surrogates and values
// past U+10FFFF); every later byte is a plain continuation byte.
struct SequenceRule {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

const SequenceRule* sequence_rule(unsigned char lead) {
    static constexpr SequenceRule kOne{1, 0, 0};
    static constexpr SequenceRule kTwo{2, 0x80, 0xBF};
    static constexpr SequenceRule kThreeAfterE0{3, 0xA0, 0xBF};
    static constexpr SequenceRule kThree{3, 0x80, 0xBF};
    static constexpr SequenceRule kThreeAfterED{3, 0x80, 0x9F};
    static constexpr SequenceRule kFourAfterF0{4, 0x90, 0xBF};
    static constexpr SequenceRule kFour{4, 0x80, 0xBF};
    static constexpr SequenceRule kFourAfterF4{4, 0x80, 0x8F};
    if (lead <= 0x7F) return &kOne;
    if (lead >= 0xC2 && lead <= 0xDF) return &kTwo;
    if (lead == 0xE0) return &kThreeAfterE0;
    if (lead == 0xED) return &kThreeAfterED;
    if (lead >= 0xE1 && lead <= 0xEF) return &kThree;
    if (lead == 0xF0) return &kFourAfterF0;
    if (lead >= 0xF1 && lead <= 0xF3) return &kFour;
    if (lead == 0xF4) return &kFourAfterF4;
    return nullptr;  // a continuation byte on its own, C0, C1, F5 to FF
}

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
    // GLib stops at a NUL byte, so each piece between them is lowered on its own.
    const std::string valid = utf8_lossy(text);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(valid.find('\0', start), valid.size());
        const GlibText lower{g_utf8_strdown(valid.data() + start, static_cast<gssize>(end - start))};
        out += lower.get();
        if (end == valid.size()) return out;
        out += '\0';
        start = end + 1;
    }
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

bool is_valid_utf8(std::string_view bytes) {
    // U+0000 is well-formed UTF-8, but GLib refuses any NUL byte: each run between them is checked.
    for (std::size_t start = 0;;) {
        const std::size_t nul = std::min(bytes.find('\0', start), bytes.size());
        if (!g_utf8_validate_len(bytes.data() + start, nul - start, nullptr)) return false;
        if (nul == bytes.size()) return true;
        start = nul + 1;
    }
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // GLib's own repair replaces every byte of a broken sequence. Here the longest start of a
    // well-formed sequence counts as one, as Unicode recommends and other lossy decoders do:
    // "\xE2\x82" cut off is one U+FFFD, a stray "\xFF" another.
    std::string out;
    out.reserve(bytes.size() + kReplacement.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const SequenceRule* rule = sequence_rule(lead);
        if (rule == nullptr) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t length = 1;
        while (length < rule->length && i + length < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + length]);
            const unsigned char low = length == 1 ? rule->second_low : kContinuationLow;
            const unsigned char high = length == 1 ? rule->second_high : kContinuationHigh;
            if (next < low || next > high) break;
            ++length;
        }
        if (length == rule->length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        i += length;
    }
    return out;
}

std::string without_controls_or_formats(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string kept;
    kept.reserve(valid.size());
    const char* p = valid.data();
    const char* const end = valid.data() + valid.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        switch (g_unichar_type(g_utf8_get_char(p))) {
            case G_UNICODE_CONTROL:
            case G_UNICODE_FORMAT:
            case G_UNICODE_LINE_SEPARATOR:
            case G_UNICODE_PARAGRAPH_SEPARATOR:
                break;
            default:
                kept.append(p, next);
        }
        p = next;
    }
    return kept;
}

}  // namespace vorn
