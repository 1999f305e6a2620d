/*
 * Decides whether a mod's version text meets a JSON requirement, and turns such a requirement into
 * text for messages. A requirement text is split at white space into tokens that must all hold,
 * while a list needs just one of its texts to hold. The version is parsed once and handed down to
 * the token check, which tries the bare "*", unparsable versions, wildcards and ordered
 * comparisons in that order. The helpers share no state and pass views into the caller's strings.
 */
#include "mods/version_requirement.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "fsutil/loose_version.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::string_view kAnyToken = "*";
constexpr std::string_view kListJoiner = " or ";
// Tried in this order, so that ">=" is never read as ">" followed by "=".
constexpr std::array<std::string_view, 7> kOperators = {">=", "<=", ">", "<", "=", "~", "^"};
constexpr std::array<std::string_view, 3> kWildcards = {"*", "x", "X"};
constexpr std::uint64_t kLargestPart = std::numeric_limits<std::uint64_t>::max();

// Both views borrow: the operand points into the requirement's text, so a token must not outlive
// it.
struct Token {
    std::string_view op;  // empty without an operator
    std::string_view operand;
};

Token split_token(std::string_view token) {
    for (const std::string_view op : kOperators) {
        if (token.starts_with(op)) return {op, trim_unicode(token.substr(op.size()))};
    }
    return {{}, trim_unicode(token)};
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and an empty operand gives one empty
// piece; the result is never empty.
std::vector<std::string_view> split_parts(std::string_view operand) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = operand.find('.', start);
        parts.push_back(operand.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> read_wildcard_prefix_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit of 5 just fits and a 6 is refused.
        if (value > (kLargestPart - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t part_or_zero(const std::vector<std::uint64_t>& parts, std::size_t i) {
    return i < parts.size() ? parts[i] : 0;
}

// Numeric parts only, missing ones counting as 0; equal lists are not below.
bool parts_below(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = part_or_zero(a, i);
        const auto y = part_or_zero(b, i);
        if (x != y) return x < y;
    }
    return false;
}

// The first version outside a caret or tilde range. None when the number to raise is already the
// largest one: nothing can lie above it, so the range has no upper end.
std::optional<std::vector<std::uint64_t>> upper_bound(std::string_view op, const LooseVersion& w) {
    const bool minor = op == "~" && w.parts.size() >= 2;
    const std::uint64_t raised = minor ? w.parts[1] : w.parts[0];
    if (raised == kLargestPart) return std::nullopt;
    if (minor) return std::vector<std::uint64_t>{w.parts[0], raised + 1};
    return std::vector<std::uint64_t>{raised + 1};
}

bool token_holds(std::string_view text, const LooseVersion& v) {
    if (text == kAnyToken) return true;
    const Token token = split_token(text);
    const bool equality = token.op.empty() || token.op == "=";
    // A version that does not parse has no order, so just an exact text match can hold, with "="
    // or no operator.
    if (!v.valid) return equality && token.operand == v.raw;

    const auto parts = split_parts(token.operand);
    const auto wildcard = std::ranges::find_if(parts, [](std::string_view part) {
        return std::ranges::find(kWildcards, part) != kWildcards.end();
    });
    if (wildcard != parts.end()) {
        // Only the parts before the first wildcard are compared, whatever the operator. "1.20.x"
        // takes 1.20.4 but not 1.2, and "1.0.x" takes a plain 1, whose missing part counts as 0.
        const auto k = static_cast<std::size_t>(wildcard - parts.begin());
        for (std::size_t i = 0; i < k; ++i) {
            const auto number = read_wildcard_prefix_part(parts[i]);
            if (!number || *number != part_or_zero(v.parts, i)) return false;
        }
        return true;
    }

    const LooseVersion w = parse_loose_version(token.operand);
    if (!w.valid) return false;
    const auto c = compare_loose_versions(v, w);
    if (equality) return c == 0;
    if (token.op == ">=") return c >= 0;
    if (token.op == "<=") return c <= 0;
    if (token.op == ">") return c > 0;
    if (token.op == "<") return c < 0;
    // "^" and "~"
    if (c < 0) return false;
    // The version is at least `w` here, so only the upper end is left to test. For "^1.4", 1.9.3
    // is below {2} and holds; 2.0 equals {2} once padded with zeros and does not.
    const auto bound = upper_bound(token.op, w);
    return !bound || parts_below(v.parts, *bound);
}

bool text_holds(std::string_view requirement, const LooseVersion& v) {
    // A blank text has no tokens and so holds for every version. ">=1.2 <2" needs both tokens to
    // hold.
    return std::ranges::all_of(split_unicode_white_space(requirement),
                               [&](std::string_view token) { return token_holds(token, v); });
}

}  // namespace

bool requirement_matches(const VersionRequirement& requirement, std::string_view version) {
    if (requirement.is_null()) return true;
    if (!requirement.is_string() && !requirement.is_array()) return false;
    const LooseVersion v = parse_loose_version(version);
    if (requirement.is_string()) return text_holds(requirement.get_ref<const std::string&>(), v);
    // An empty list holds for no version, unlike null or a blank text.
    return std::ranges::any_of(requirement, [&](const Json& element) {
        return element.is_string() && text_holds(element.get_ref<const std::string&>(), v);
    });
}

std::string requirement_text(const VersionRequirement& requirement) {
    if (requirement.is_string()) return requirement.get<std::string>();
    if (!requirement.is_array()) return std::string(kAnyToken);
    std::string out;
    bool first = true;
    for (const Json& element : requirement) {
        if (!element.is_string()) continue;
        // A flag rather than a test for empty output, so that an empty first text still gets its
        // joiner.
        if (!first) out += kListJoiner;
        out += element.get_ref<const std::string&>();
        first = false;
    }
    return out;
}

}  // namespace vorn
