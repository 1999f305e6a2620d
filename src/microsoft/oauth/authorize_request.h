#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/env_config.h"

namespace vorn {

// Where the identity platform sends the browser back, unless VORN_MS_REDIRECT says otherwise.
inline constexpr std::string_view kDefaultMsRedirect = "http://localhost:3160/auth";
inline constexpr std::string_view kMsRedirectVariable = "VORN_MS_REDIRECT";
inline constexpr std::string_view kMsAuthorizePath = "/consumers/oauth2/v2.0/authorize";
inline constexpr std::string_view kMsSignInScope = "XboxLive.signin offline_access";

// The loopback port to bind (0: the system picks one) and the path the redirect must carry.
struct RedirectTarget {
    std::uint16_t port = 0;
    std::string path = "/";

    friend bool operator==(const RedirectTarget&, const RedirectTarget&) = default;
};

// The target named by the variable's raw value (none: unset). Only an http address on host
// "localhost" with an explicit port is honoured; anything else gets a free port and the path "/".
RedirectTarget redirect_target_from(const std::optional<std::string>& value);

// The same, read from the environment at the moment of the call.
RedirectTarget read_redirect_target(const EnvLookup& lookup);

// The redirect URI sent to the identity platform: "http://localhost:{port}" and the path unless it
// is "/".
std::string redirect_uri_text(std::uint16_t bound_port, std::string_view path);

// The address the browser opens: the authorize endpoint under `login_base` (for example
// "https://login.microsoftonline.com") with the sign-in's query, form-encoded.
std::string authorization_request_url(std::string_view login_base, std::string_view client_id,
                                      std::string_view redirect_uri, std::string_view code_challenge,
                                      std::string_view state);

}  // namespace vorn
