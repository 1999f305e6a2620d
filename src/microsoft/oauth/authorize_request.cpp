/*
 * Builds the two addresses of a browser sign-in. An environment value is reduced to a port and
 * path to listen on; the port really bound then gives the redirect URI, which goes into the
 * authorization URL.
 */
#include "microsoft/oauth/authorize_request.h"

#include <fmt/format.h>

#include "fsutil/unicode_text.h"
#include "microsoft/oauth/web_url.h"
#include "runtime/http_client.h"

namespace vorn {

namespace {

bool is_blank(std::string_view text) { return split_unicode_white_space(text).empty(); }

}  // namespace

RedirectTarget redirect_target_from(const std::optional<std::string>& value) {
    std::string_view text = kDefaultMsRedirect;
    // The value itself is used untrimmed; trimming only decides whether it counts as set.
    if (value && is_valid_utf8(*value) && !is_blank(*value)) text = *value;
    const auto url = parse_web_url(text);
    if (!url || url->scheme != "http" || url->host != "localhost" || !url->port) return {};
    return {*url->port, url->path};
}

RedirectTarget read_redirect_target(const EnvLookup& lookup) {
    return redirect_target_from(lookup(kMsRedirectVariable));
}

std::string redirect_uri_text(std::uint16_t bound_port, std::string_view path) {
    if (path == "/") return fmt::format("http://localhost:{}", bound_port);
    return fmt::format("http://localhost:{}{}", bound_port, path);
}

std::string authorization_request_url(std::string_view login_base, std::string_view client_id,
                                      std::string_view redirect_uri, std::string_view code_challenge,
                                      std::string_view state) {
    // The token request must later repeat the same redirect_uri, and offline_access in the scope
    // is what asks for a refresh token.
    const std::vector<std::pair<std::string, std::string>> query = {
        {"client_id", std::string(client_id)},
        {"response_type", "code"},
        {"redirect_uri", std::string(redirect_uri)},
        {"response_mode", "query"},
        {"scope", std::string(kMsSignInScope)},
        {"code_challenge", std::string(code_challenge)},
        {"code_challenge_method", "S256"},
        {"state", std::string(state)},
        {"prompt", "select_account"},
    };
    return fmt::format("{}{}?{}", login_base, kMsAuthorizePath, form_urlencode(query));
}

}  // namespace vorn
