#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// An absolute URL read the way browsers read it, reduced to what the sign-in redirect needs.
struct WebUrl {
    std::string scheme;                 // lower case
    std::string host;                   // lower case, as written otherwise
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default port
    std::string path;                   // serialised: starts with "/", dot segments resolved
    std::optional<std::string> query;   // as written (still encoded), without the "?"
};

// Follows the WHATWG URL Standard where an http(s) address can differ from RFC 3986: blanks and
// control characters at the ends and tabs and line breaks inside are dropped, backslashes count
// as slashes, slashes after the scheme are optional, characters that RFC 3986 forbids are
// percent-encoded, the default port counts as none and "." / ".." segments (also escaped) are
// resolved. None when the text is no URL (for example a port that is not a 16-bit number).
std::optional<WebUrl> parse_web_url(std::string_view text);

// An encoded path with its "." and ".." segments (escaped ones too) resolved as browsers resolve
// them; every other segment is kept as written. Starts with "/".
std::string resolve_dot_segments(std::string_view encoded_path);

// The pairs of an application/x-www-form-urlencoded text in order: "+" as a blank,
// percent-escapes decoded, bytes that are not UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

}  // namespace vorn
