#include "launch/server_address.h"

#include <algorithm>
#include <charconv>

#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxServerAddressBytes = 255;
constexpr unsigned kMinPort = 1;
constexpr unsigned kMaxPort = 65535;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Host names keep to the letters of DNS (an international name goes in its "xn--" form); "_" is
// in names that some servers use. A leading "-" could be read as an option by the game.
bool host_name(std::string_view host) {
    return !host.empty() && host.front() != '-' &&
           std::ranges::all_of(host, [](char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool ipv6_literal(std::string_view inside) {
    return inside.find(':') != std::string_view::npos && std::ranges::all_of(inside, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
           });
}

bool port_number(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && port >= kMinPort &&
           port <= kMaxPort;
}

}  // namespace

std::optional<std::string> server_address(std::string_view text) {
    const std::string_view address = trim_unicode(text);
    if (address.empty() || address.size() > kMaxServerAddressBytes) return std::nullopt;
    std::string_view host = address;
    std::optional<std::string_view> port;
    if (address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos || !ipv6_literal(address.substr(1, close - 1))) return std::nullopt;
        host = address.substr(0, close + 1);
        const std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = address.find(':');
        if (colon != std::string_view::npos) {
            host = address.substr(0, colon);
            port = address.substr(colon + 1);
        }
        if (!host_name(host)) return std::nullopt;
    }
    if (port && !port_number(*port)) return std::nullopt;
    return std::string(address);
}

}  // namespace vorn
