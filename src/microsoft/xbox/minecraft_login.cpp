/*
 * Trades an XSTS token for a Minecraft services token with one POST, turning each way it can fail
 * into an AppError. The token and timeout are held by value across the wait, while http and hosts
 * are references that must outlive the coroutine.
 */
#include "microsoft/xbox/minecraft_login.h"

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr std::string_view kLoginPath = "/authentication/login_with_xbox";
constexpr std::uint16_t kStatusOk = 200;
constexpr std::uint16_t kStatusForbidden = 403;
constexpr std::uint16_t kStatusTooManyRequests = 429;

}  // namespace

boost::asio::awaitable<Result<McLogin>> minecraft_login(HttpClient& http, const ServiceHosts& hosts, XboxToken xsts,
                                                        std::chrono::milliseconds timeout) {
    // A user hash of "12" and a token of "ab" give "XBL3.0 x=12;ab".
    auto body = json_compact(Json{{"identityToken", fmt::format("XBL3.0 x={};{}", xsts.uhs, xsts.token)}});
    if (!body) co_return fail(body.error());

    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = hosts.minecraft_services + std::string(kLoginPath);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(*body);
    request.timeout = timeout;
    request.max_body_bytes = kMaxServiceAnswerBytes;

    auto answer = co_await http.send(std::move(request));
    if (!answer) co_return fail(error_from_http(answer.error()));
    // Only 200 goes on to be parsed; even another 2xx status ends as an error.
    switch (answer->status) {
        case kStatusOk: break;
        case kStatusForbidden:
            co_return fail(AppError::not_configured(
                "This launcher's Azure app is not yet approved by Mojang for Minecraft sign-in."));
        case kStatusTooManyRequests: co_return fail(AppError::rate_limited(std::nullopt));
        default:
            co_return fail(AppError::microsoft(fmt::format("Minecraft services sign-in failed ({})", answer->status)));
    }

    auto login = read_json_text_as<McLoginAnswer>(answer->body);
    if (!login) {
        // The body can hold an access token, so the decode error goes through without_quoted_input
        // before it is reported.
        co_return fail(error_from_http(HttpFailure{HttpFailureClass::Decode, without_quoted_input(login.error()), {}}));
    }
    // Keeps the promise that McLogin's lifetime is not 0: an omitted expires_in becomes 86400
    // seconds.
    auto lifetime = login->expires_in == 0 ? kDefaultMcTokenLifetime : login->expires_in;
    co_return McLogin{std::move(login->access_token), lifetime};
}

}  // namespace vorn
