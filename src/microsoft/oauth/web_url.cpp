/*
 * Turns address text into a WebUrl by first repairing it to a form that the stricter Boost.URL
 * parser accepts, then checking and normalising the parts. The order matters: blanks are cleaned,
 * the scheme is split off, the fragment cut, slashes unified and the remaining characters escaped
 * before the parse. Path and query leave parse_web_url still percent-encoded; parse_form_pairs is
 * the separate step that decodes a query.
 */
#include "microsoft/oauth/web_url.h"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Schemes not listed here have no default, so parse_web_url keeps whatever valid port they carry.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// Characters that may stand in an RFC 3986 URI as they are (the "%" of an escape included).
bool allowed_in_uri(unsigned char c) {
    // Bytes from 0x80 up are refused too, so a UTF-8 character is escaped byte by byte: 0xC3 0xA9
    // becomes %C3%A9.
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
            return false;
        default:
            return true;
    }
}

void append_escape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// The scheme at the start of `text` (before its ":"), or nothing.
std::optional<std::string_view> leading_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text.front())) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return text.substr(0, i);
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

bool is_single_dot(std::string_view segment) { return segment == "." || lowered(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
    const auto s = lowered(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, an "A", while "%4"
        // and "%zz" pass through unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Walks the segments with kept as a stack: "/a/b/../c" pushes a and b, drops b, pushes c and gives
// "/a/c". Empty segments count as ordinary ones, so "/a//b" stays as it is.
std::string resolve_dot_segments(std::string_view encoded) {
    if (encoded.empty()) return "/";
    if (encoded.front() == '/') encoded.remove_prefix(1);
    std::vector<std::string_view> kept;
    for (std::size_t start = 0;;) {
        const std::size_t slash = encoded.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view segment = encoded.substr(start, last ? std::string_view::npos : slash - start);
        if (is_double_dot(segment)) {
            // At the root there is nothing to drop, so surplus ".." segments are ignored.
            if (!kept.empty()) kept.pop_back();
            // A final dot segment stands for a directory, so an empty segment is added to keep the
            // closing slash: "/a/b/.." becomes "/a/".
            if (last) kept.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        if (last) break;
        start = slash + 1;
    }
    std::string path;
    for (const auto segment : kept) {
        path += '/';
        path += segment;
    }
    return path.empty() ? "/" : path;
}

std::optional<WebUrl> parse_web_url(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(text.size());
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }

    const auto scheme_text = leading_scheme(cleaned);
    if (!scheme_text) return std::nullopt;
    const std::string scheme = lowered(*scheme_text);
    // Lowering keeps the length, so scheme.size() + 1 skips the scheme and its colon.
    std::string rest = cleaned.substr(scheme.size() + 1);
    // The fragment never matters here, and RFC 3986 is stricter about it than browsers.
    if (const auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    const bool special = is_special(scheme);
    if (special) {
        // Only the part before "?" is changed; a backslash in the query is left to the escape
        // loop, which writes %5C.
        const auto query_at = std::min(rest.find('?'), rest.size());
        std::replace(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(query_at), '\\', '/');
        rest.erase(0, std::min(rest.find_first_not_of('/'), rest.size()));
        rest.insert(0, "//");
    }

    std::string uri = scheme + ":";
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        // A percent sign without two hex digits after it is itself escaped, so "100%" becomes
        // "100%25" instead of failing the parse.
        const bool stray_percent = byte == '%' && !(i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
                                                   hex_value(rest[i + 2]) >= 0);
        if (allowed_in_uri(byte) && !stray_percent) {
            uri += rest[i];
        } else {
            append_escape(uri, byte);
        }
    }

    // The parsed view points into uri, so uri has to outlive it; out takes copies.
    const auto parsed = boost::urls::parse_uri(uri);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    // Boost.URL 1.81 reads "host:ab/x" as an empty port followed by the path "ab/x".
    if (url.has_authority() && !url.encoded_path().empty() && !url.encoded_path().starts_with('/')) {
        return std::nullopt;
    }
    WebUrl out;
    out.scheme = scheme;
    out.host = lowered(url.encoded_host());
    if (special && scheme != "file" && out.host.empty()) return std::nullopt;
    if (url.has_port() && !url.port().empty()) {
        unsigned long value = 0;
        for (const char c : url.port()) {
            if (!is_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Tested after each digit, so a long number is refused before value can overflow:
            // 65535 passes, 65536 does not.
            if (value > 65535) return std::nullopt;
        }
        const auto port = static_cast<std::uint16_t>(value);
        // For http, both 80 and 0080 are left out, which makes them equal to an address without a
        // port.
        if (port != default_port(scheme)) out.port = port;
    }
    out.path = resolve_dot_segments(url.encoded_path());
    if (url.has_query()) out.query = std::string(url.encoded_query());
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The last piece sets start to query.size() + 1, which ends the loop; an empty query passes
    // once and yields no pairs.
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view piece = query.substr(start, amp - start);
        start = amp + 1;
        if (piece.empty()) continue;
        // Only the first "=" splits: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty
        // value.
        const std::size_t eq = piece.find('=');
        std::string name(piece.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        // Plus signs are replaced before decoding, since an escaped %2B must remain a plus.
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        pairs.emplace_back(utf8_lossy(percent_decode(name)), utf8_lossy(percent_decode(value)));
    }
    return pairs;
}

}  // namespace vorn
