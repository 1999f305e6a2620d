/*
 * Reads a version text into comparable fields and puts two such versions in order. The parser cuts
 * the text down step by step, first the build part, then the pre-release, then the dots, and the
 * comparison walks the numbers before it looks at the pre-release. Both use the same dot splitting
 * and number reading.
 */
#include "fsutil/loose_version.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

// One or more ASCII digits and nothing else (no sign, no white space), within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view piece) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // `from_chars` stops at the first character that is no digit, so "1a" reads as 1 but ends
    // early and is refused; an empty piece is an error.
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept, so "1..2" gives an empty middle piece that fails as a number. The pieces
// point into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return pieces;
        start = dot + 1;
    }
}

// Numbers compare by value, so "2" is below "10", and a number is below a word.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto na = read_number(a);
    const auto nb = read_number(b);
    if (na && nb) return *na <=> *nb;
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a <=> b;
}

std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
    const auto ids_a = split_dots(a);
    const auto ids_b = split_dots(b);
    for (std::size_t i = 0;; ++i) {
        // When one side runs out first, it is lower: "alpha" comes before "alpha.1".
        if (i == ids_a.size()) return i == ids_b.size() ? std::strong_ordering::equal : std::strong_ordering::less;
        if (i == ids_b.size()) return std::strong_ordering::greater;
        if (const auto order = compare_identifiers(ids_a[i], ids_b[i]); order != 0) return order;
    }
}

}  // namespace

LooseVersion parse_loose_version(std::string_view text) {
    LooseVersion version;
    version.raw = std::string(trim_unicode(text));

    std::string_view core = version.raw;
    // The build part goes first, so that the "-" in "1.0+a-b" starts no pre-release.
    core = core.substr(0, core.find('+'));
    std::optional<std::string> pre;
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
    }
    if (core.empty()) return version;

    std::vector<std::uint64_t> parts;
    for (const std::string_view piece : split_dots(core)) {
        const auto number = read_number(piece);
        // `parts` and `pre` are still locals here, so a text like "1.x-rc" leaves only `raw` set.
        if (!number) return version;
        parts.push_back(*number);
    }
    version.parts = std::move(parts);
    version.pre = std::move(pre);
    version.valid = true;
    return version;
}

std::strong_ordering compare_loose_versions(const LooseVersion& a, const LooseVersion& b) {
    if (!a.valid || !b.valid) return std::string_view(a.raw) <=> std::string_view(b.raw);

    const std::size_t positions = std::max(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < positions; ++i) {
        const std::uint64_t pa = i < a.parts.size() ? a.parts[i] : 0;
        const std::uint64_t pb = i < b.parts.size() ? b.parts[i] : 0;
        if (pa != pb) return pa <=> pb;
    }
    if (!a.pre && !b.pre) return std::strong_ordering::equal;
    if (!a.pre) return std::strong_ordering::greater;  // a release is above its pre-releases
    if (!b.pre) return std::strong_ordering::less;
    return compare_pre_releases(*a.pre, *b.pre);
}

}  // namespace vorn
