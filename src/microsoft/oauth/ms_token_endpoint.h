#pragma once

// The OAuth 2.0 token endpoint of the Microsoft identity platform, for personal accounts only.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "json/json_record.h"
#include "runtime/http_client.h"
#include "runtime/service_hosts.h"

namespace vorn {

inline constexpr std::string_view kMsTokenPath = "/consumers/oauth2/v2.0/token";
inline constexpr std::string_view kMsScope = "XboxLive.signin offline_access";
inline constexpr std::chrono::seconds kMsTokenTimeout{30};

// The Microsoft tokens of one sign-in or refresh. The refresh token is empty when none came.
struct MsTokens {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;  // seconds

    friend bool operator==(const MsTokens&, const MsTokens&) = default;
};

template <>
struct JsonRecord<MsTokens> {
    static constexpr std::string_view name = "MsTokens";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("access_token", &MsTokens::access_token),
                                                   defaulted("refresh_token", &MsTokens::refresh_token),
                                                   defaulted("expires_in", &MsTokens::expires_in));
};

// The endpoint's error answer.
struct TokenError {
    std::string error;
    std::string error_description;
};

template <>
struct JsonRecord<TokenError> {
    static constexpr std::string_view name = "TokenError";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(defaulted("error", &TokenError::error),
                                                   defaulted("error_description", &TokenError::error_description));
};

// The form pairs, sent in this order.
using OAuthForm = std::vector<std::pair<std::string, std::string>>;

// Redeems the code that the sign-in redirect delivered, with the PKCE verifier of that sign-in
// and the redirect address exactly as the authorization request sent it.
OAuthForm authorization_code_form(std::string_view client_id, std::string_view code, std::string_view redirect_uri,
                                  std::string_view code_verifier);

// Renews the sign-in from a stored refresh token.
OAuthForm refresh_token_form(std::string_view client_id, std::string_view refresh_token);

// What a 2xx answer body gives: the tokens, or `internal` "malformed data: ...".
Result<MsTokens> read_ms_tokens(std::string_view body);

// The error of any other status: `reauth_required` when the grant is no longer good, else
// `microsoft` with the first line of the description, the error code, or the status text.
AppError token_endpoint_error(std::uint16_t status, std::string_view body);

// One POST of the form to the token endpoint under `hosts.microsoft_login`. Nothing is retried.
// Tests shorten `timeout`; everyone else keeps the default.
boost::asio::awaitable<Result<MsTokens>> exchange_oauth_token(HttpClient& http, const ServiceHosts& hosts,
                                                              OAuthForm form,
                                                              std::chrono::milliseconds timeout = kMsTokenTimeout);

}  // namespace vorn
