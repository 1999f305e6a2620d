/*
 * Finds headers by name and fills the places of a path pattern with values. A path is built in one
 * pass: each value is checked, percent-encoded and appended after the pattern text before it. A
 * value that does not fit, or a count that does not match, ends the build with an error, so no
 * half-filled path is returned.
 */
#include "api/api_types.h"

#include <fmt/format.h>

namespace vorn {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

constexpr std::string_view kPlaceholder = "{}";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Every byte but ASCII letters, digits and "-._~" percent-encoded.
std::string encode_path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Bytes are taken as unsigned char: as a negative signed char, 0xC3 would make `c >> 4` index
    // outside kHex. Here it gives "%C3".
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

Result<std::string> service_path(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string path;
    const auto* value = values.begin();
    // Each turn consumes the pattern up to and including one place: "/a/{}/b" with "x y" appends
    // "/a/" and "x%20y" and leaves "/b", which is appended after the loop.
    for (std::size_t at = pattern.find(kPlaceholder); at != std::string_view::npos; at = pattern.find(kPlaceholder)) {
        if (value == values.end()) return fail(AppError::internal("service path without a value for each place"));
        const std::string_view segment = *value++;
        if (segment.empty() || segment == "." || segment == "..") {
            return fail(AppError::invalid(fmt::format("Not a valid id: \"{}\"", segment)));
        }
        path.append(pattern.substr(0, at));
        path.append(encode_path_segment(segment));
        pattern.remove_prefix(at + kPlaceholder.size());
    }
    if (value != values.end()) return fail(AppError::internal("service path with more values than places"));
    path.append(pattern);
    return path;
}

}  // namespace vorn
