/*
 * Talks to the token endpoint for both grants: a form builder supplies the pairs, one POST sends
 * them, and the status decides how the body is read. A 2xx body is parsed into tokens, while any
 * other status becomes an application error that separates a grant needing a new sign-in from
 * other refusals.
 */
#include "microsoft/oauth/ms_token_endpoint.h"

#include <fmt/format.h>

#include "runtime/http_status.h"

namespace vorn {

namespace {

// Microsoft's answers for a refresh token or code that can no longer be redeemed: only a new
// interactive sign-in helps. Matched exactly, as the platform writes them.
constexpr std::string_view kInteractionRequired = "interaction_required";
constexpr std::string_view kInvalidGrant = "invalid_grant";
// No account name is known at this level; fresh_minecraft_token replaces this error with one
// naming the stored account.
constexpr std::string_view kReauthWho = "your Microsoft account";

bool ok_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// Cuts at the first line feed and drops a carriage return before it: "Bad code\r\nTrace" gives
// "Bad code". The result is a view into `text`, which must outlive it.
std::string_view first_line(std::string_view text) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return text;
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

OAuthForm authorization_code_form(std::string_view client_id, std::string_view code, std::string_view redirect_uri,
                                  std::string_view code_verifier) {
    return {
        {"client_id", std::string(client_id)},
        {"grant_type", "authorization_code"},
        {"code", std::string(code)},
        {"redirect_uri", std::string(redirect_uri)},
        {"code_verifier", std::string(code_verifier)},
        {"scope", std::string(kMsScope)},
    };
}

OAuthForm refresh_token_form(std::string_view client_id, std::string_view refresh_token) {
    return {
        {"client_id", std::string(client_id)},
        {"grant_type", "refresh_token"},
        {"refresh_token", std::string(refresh_token)},
        {"scope", std::string(kMsScope)},
    };
}

Result<MsTokens> read_ms_tokens(std::string_view body) {
    auto tokens = read_json_text_as<MsTokens>(body);
    // The body holds the tokens: what the reader quotes of it must not reach the user.
    if (!tokens) return fail(error_from_json(without_quoted_input(tokens.error())));
    return std::move(*tokens);
}

AppError token_endpoint_error(std::uint16_t status, std::string_view body) {
    auto answer = read_json_text_as<TokenError>(body);
    // A body that does not parse, such as a proxy's HTML page, leaves the status text as the error
    // code and no description, so the status text becomes the message below.
    TokenError error = answer ? std::move(*answer) : TokenError{http_status_text(status), {}};
    if (error.error == kInteractionRequired || error.error == kInvalidGrant) {
        return AppError::reauth_required(std::string(kReauthWho));
    }
    auto line = first_line(error.error_description);
    return AppError::microsoft(line.empty() ? std::move(error.error) : std::string(line));
}

boost::asio::awaitable<Result<MsTokens>> exchange_oauth_token(HttpClient& http, const ServiceHosts& hosts,
                                                              OAuthForm form, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = hosts.microsoft_login + std::string(kMsTokenPath);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_urlencode(form);
    request.timeout = timeout;
    request.max_body_bytes = kMaxServiceAnswerBytes;

    auto answer = co_await http.send(std::move(request));
    // Only a request that got no usable HTTP answer ends here; a 400 still arrives as an answer,
    // and its body is needed to recognise invalid_grant.
    if (!answer) co_return fail(error_from_http(answer.error()));
    if (ok_status(answer->status)) co_return read_ms_tokens(answer->body);
    co_return fail(token_endpoint_error(answer->status, answer->body));
}

}  // namespace vorn
