#include "app/desktop_open.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app/app_state.h"
#include "fsutil/private_folders.h"
#include "launch/allowed_roots.h"
#include "microsoft/oauth/web_url.h"
#include "platform/shell.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHttps = "https";
constexpr std::uint16_t kDefaultHttpsPort = 443;
constexpr std::uint32_t kHighestPort = 65535;
// Bytes a browser percent-encodes in a path, query or fragment rather than refusing the link.
constexpr std::string_view kEncodedByBrowsers = "\"<>`{}|^\\[] ";

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    return std::ranges::all_of(text, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// The text as a browser's address bar takes it: blanks and control characters around it dropped,
// tabs and line breaks inside it removed.
std::string browser_trimmed(std::string_view text) {
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string out;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// What follows "https:" rewritten the way a browser reads it: any run of "/" or "\" before the
// host stands for "//", "\" in the path is "/", and bytes a browser would encode are encoded.
// Escapes already present stay as they were written.
std::string browser_https_rest(std::string_view rest) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const std::size_t host_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string out = "//" + std::string(rest.substr(0, host_end));
    bool in_path = true;
    bool in_fragment = false;
    for (char c : rest.substr(host_end)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '?' && in_path) {
            in_path = false;
        } else if (c == '#' && !in_fragment) {
            in_path = false;
            in_fragment = true;
        } else if (c == '\\' && in_path) {
            c = '/';
        } else if (byte < 0x20 || byte >= 0x7f || kEncodedByBrowsers.find(c) != std::string_view::npos ||
                   (c == '#' && in_fragment)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
            continue;
        }
        out += c;
    }
    return out;
}

// Refuses an authority (the text between "//" and the path) that a browser would read otherwise
// than we do, or that would hand a user name or password to the site. A browser takes the last
// "@" as the end of the credentials, and refuses the whole link for a port that is not a number
// up to 65535; the port, when there is one, is given back. A colon with no digits after it names
// no port, as a browser reads it.
Result<std::optional<std::uint16_t>> checked_authority(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos) {
        return fail(AppError::invalid("Links with a user name or password can't be opened"));
    }
    std::size_t host_end = 0;
    if (authority.starts_with('[')) host_end = std::min(authority.find(']'), authority.size());
    const std::size_t colon = authority.find(':', host_end);
    if (colon == std::string_view::npos) return std::optional<std::uint16_t>();
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty()) return std::optional<std::uint16_t>();
    std::uint32_t port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc{} || end != digits.data() + digits.size() || port > kHighestPort) {
        return fail(AppError::invalid("Only links with a port from 0 to 65535 can be opened"));
    }
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
}

}  // namespace

Result<std::string> https_link(std::string_view typed) {
    const std::string text = browser_trimmed(typed);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || !is_scheme(std::string_view(text).substr(0, colon))) {
        auto parsed = boost::urls::parse_uri(text);
        return fail(AppError::invalid("bad url: " + (parsed ? std::string("no scheme") : parsed.error().message())));
    }
    if (ascii_lowered(std::string_view(text).substr(0, colon)) != kHttps) {
        return fail(AppError::invalid("Only https links can be opened"));
    }

    const std::string rest = browser_https_rest(std::string_view(text).substr(colon + 1));
    // That rest is "//", the authority, then the path, query and fragment.
    auto port = checked_authority(std::string_view(rest).substr(2, rest.find_first_of("/?#", 2) - 2));
    if (!port) return fail(port.error());
    const std::string read = std::string(kHttps) + ":" + rest;
    auto parsed = boost::urls::parse_uri(read);
    if (!parsed) return fail(AppError::invalid("bad url: " + parsed.error().message()));
    boost::urls::url url(*parsed);
    if (url.encoded_host().empty()) return fail(AppError::invalid("bad url: no host"));
    url.set_encoded_host(ascii_lowered(url.encoded_host()));
    // Written as a browser writes it: "0080" is port 80, and 443 goes without saying.
    if (*port && **port != kDefaultHttpsPort) {
        url.set_port_number(**port);
    } else {
        url.remove_port();
    }
    std::string link = "https://" + std::string(url.encoded_authority()) + resolve_dot_segments(url.encoded_path());
    if (url.has_query()) link += "?" + std::string(url.encoded_query());
    if (url.has_fragment()) link += "#" + std::string(url.encoded_fragment());
    return link;
}

Result<void> open_web_link(Opener& opener, std::string_view text) {
    auto link = https_link(text);
    if (!link) return fail(link.error());
    return opener.open_url(*link);
}

Result<void> open_managed_path(const DataPaths& paths, Opener& opener, std::string_view text,
                               const std::vector<fs::path>& extra) {
    // What was checked is what gets opened: the given text could name a link or ".." that leads
    // elsewhere once the opener resolves it again.
    std::error_code ec;
    const fs::path path = fs::canonical(fs::path{std::string(text)}, ec);
    if (ec || !path_in_allowed_roots(paths, path, extra)) {
        return fail(AppError::invalid("That path is not managed by the launcher"));
    }
    fs::path target = path;
    if (!fs::is_directory(path, ec) && path.has_parent_path()) target = path.parent_path();
    return opener.open_path(target);
}

Result<void> open_game_logs(const DataPaths& paths, Opener& opener) {
    return open_game_logs_in(paths.default_game_dir, opener);
}

Result<void> open_game_logs_in(const fs::path& game_dir, Opener& opener) {
    const fs::path logs = game_dir / "logs";
    if (const std::error_code ec = create_private_directories(logs)) return fail(error_from_io(ec));
    return opener.open_path(logs);
}

Result<void> restart_launcher(AppState& st) {
    if (st.games.any_running()) return fail(AppError::conflict("Close the game before restarting the launcher"));
    st.shell->restart();
    return {};
}

}  // namespace vorn
