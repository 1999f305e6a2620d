/*
 * Sends the two sign-in posts that lead from a Microsoft access token to an XSTS token for
 * Minecraft services. A caller awaits xbox_user_token first and passes the token it yields to
 * xsts_token; no state is kept between the two. Both build a JSON body and hand it to xbox_step,
 * which posts it, checks the status and reads token and user hash from the answer. They differ in
 * path, audience and the error made of a refused status: the first reports the status alone, the
 * second picks a sentence by XErr code.
 */
#include "microsoft/xbox/xbox_live.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "runtime/http_status.h"

namespace vorn {

namespace {

constexpr std::string_view kUserAuthPath = "/user/authenticate";
constexpr std::string_view kXstsPath = "/xsts/authorize";
// Identifiers of the published sign-in flow: they name audiences, not addresses to reach, so they
// stay the same when the hosts point elsewhere.
constexpr std::string_view kXboxRelyingParty = "http://auth.xboxlive.com";
constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";
constexpr std::string_view kXboxWebsite = "xbox.com";

// Both ends are inclusive, so 204 passes, while a redirect such as 302 counts as a refusal.
bool ok_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// Leaves out scheme, port and path: a base with port 8443 yields the bare host. A base that does
// not parse yields an empty string, not an error.
std::string host_name_of(const std::string& base) {
    auto url = boost::urls::parse_uri(base);
    if (!url) return {};
    return std::string(url->encoded_host());
}

HttpRequest xbox_request(std::string url, std::string body, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = std::move(body);
    request.timeout = timeout;
    request.max_body_bytes = kMaxServiceAnswerBytes;
    return request;
}

// Runs one Xbox step whose success answer is an `XboxAnswer`; `refusal` makes the error of any
// other status.
template <typename Refusal>
boost::asio::awaitable<Result<XboxToken>> xbox_step(HttpClient& http, std::string url, const Json& body,
                                                    std::chrono::milliseconds timeout, Refusal refusal) {
    // `body` is held by reference across the await, so it must outlive this coroutine; both
    // callers keep it in their own frame and await at once.
    auto text = json_compact(body);
    if (!text) co_return fail(text.error());
    auto answer = co_await http.send(xbox_request(std::move(url), std::move(*text), timeout));
    if (!answer) co_return fail(error_from_http(answer.error()));
    // Checked before parsing, so that an error body reaches `refusal` instead of ending as a
    // decode failure.
    if (!ok_status(answer->status)) co_return fail(refusal(*answer));
    auto parsed = parse_xbox_token_response(*answer);
    if (!parsed) co_return fail(error_from_http(parsed.error()));
    co_return xbox_token_from_answer(std::move(*parsed));
}

}  // namespace

std::expected<XboxAnswer, HttpFailure> parse_xbox_token_response(const HttpResponse& answer) {
    auto read = read_json_text_as<XboxAnswer>(answer.body);
    // A success body carries a token, which an error text must not repeat.
    if (!read) return std::unexpected(HttpFailure{HttpFailureClass::Decode, without_quoted_input(read.error()), {}});
    return std::move(*read);
}

Result<XboxToken> xbox_token_from_answer(XboxAnswer answer) {
    // Guards the front() below, which needs at least one entry. Further entries are dropped.
    if (answer.display_claims.xui.empty()) return fail(AppError::microsoft("Xbox Live returned no user hash"));
    return XboxToken{std::move(answer.token), std::move(answer.display_claims.xui.front().uhs)};
}

AppError xsts_refusal(std::uint16_t status, std::string_view body) {
    auto read = read_json_text_as<XstsError>(body);
    // An unreadable body and one without XErr both give 0, which matches no case: status 401 then
    // reads "(XSTS 401, 0)".
    std::uint64_t xerr = read ? read->xerr : 0;
    std::string text;
    switch (xerr) {
        case kXErrBanned: text = "This Xbox account is banned from Xbox Live."; break;
        case kXErrNoXboxProfile:
            text = fmt::format("This Microsoft account has no Xbox profile yet. Sign in once at {} to create one, "
                               "then try again.",
                               kXboxWebsite);
            break;
        case kXErrRegionBlocked: text = "Xbox Live is not available in your country or region."; break;
        case kXErrAdultVerification:
        case kXErrAdultVerificationToo:
            text = fmt::format("This account needs adult verification on {} before it can play.", kXboxWebsite);
            break;
        case kXErrChildAccount:
            text = "This is a child account. An adult has to add it to a Microsoft family group before it can play.";
            break;
        default: text = fmt::format("Xbox Live refused the sign-in (XSTS {}, {}).", status, xerr); break;
    }
    return AppError::xbox(xerr, std::move(text));
}

boost::asio::awaitable<Result<XboxToken>> xbox_user_token(HttpClient& http, const ServiceHosts& hosts,
                                                          std::string ms_access_token,
                                                          std::chrono::milliseconds timeout) {
    // SiteName follows the configured host, so pointing the base elsewhere changes it too. The
    // token is sent with the prefix "d=".
    const Json body = {
        {"Properties",
         {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + ms_access_token}, {"SiteName", host_name_of(hosts.xbox_user_auth)}}},
        {"RelyingParty", kXboxRelyingParty},
        {"TokenType", "JWT"},
    };
    // Uses only the status; the XErr codes are read in the XSTS step alone.
    auto refusal = [](const HttpResponse& answer) {
        return AppError::microsoft(fmt::format("Xbox Live sign-in failed ({})", http_status_text(answer.status)));
    };
    // Base and path are joined as plain text, so the base must not end in a slash.
    co_return co_await xbox_step(http, hosts.xbox_user_auth + std::string(kUserAuthPath), body, timeout, refusal);
}

boost::asio::awaitable<Result<XboxToken>> xsts_token(HttpClient& http, const ServiceHosts& hosts,
                                                     std::string user_token, std::chrono::milliseconds timeout) {
    // UserTokens is a list even though it holds just the one token from step one.
    const Json body = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({std::move(user_token)})}}},
        {"RelyingParty", kMinecraftRelyingParty},
        {"TokenType", "JWT"},
    };
    auto refusal = [](const HttpResponse& answer) { return xsts_refusal(answer.status, answer.body); };
    co_return co_await xbox_step(http, hosts.xsts + std::string(kXstsPath), body, timeout, refusal);
}

}  // namespace vorn
