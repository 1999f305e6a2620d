/*
 * Builds requests from a method, path and optional body, sends them, and turns the answer into a
 * typed result. The authorised calls share one template that sends through api_send_authed, so
 * they get its token refresh and single resend, and differ only in the reader they pass. The
 * public call uses api_send directly and so leaves the session alone. A send error is passed on
 * before a reader runs.
 */
#include "api/typed_requests.h"

#include "api/session.h"
#include "api/types/social_types.h"

namespace vorn {

namespace {

// Only a missing `body` means no body: a Json null passed in is still sent as a JSON body.
ApiRequest make_request(HttpMethod method, std::string path, std::optional<Json> body) {
    ApiRequest request;
    request.method = method;
    request.path = std::move(path);
    request.body = body ? ApiBody::json(std::move(*body)) : ApiBody::none();
    return request;
}

// Sends with the session and reads the answer with `read`.
template <typename T>
boost::asio::awaitable<Result<T>> authed_read(ApiClient& client, HttpMethod method, std::string path,
                                              std::optional<Json> body, Result<T> (*read)(const ApiResponse&)) {
    auto request = make_request(method, std::move(path), std::move(body));
    auto answer = co_await api_send_authed(client, std::move(request));
    if (!answer) co_return fail(answer.error());
    co_return read(*answer);
}

}  // namespace

Result<Json> read_json_answer(const ApiResponse& response) {
    // Checked before parsing because empty text is not valid JSON and would turn a successful
    // answer into an error.
    if (response.status == kStatusNoContent || response.body.empty()) return Json(nullptr);
    return parse_json(response.body);
}

boost::asio::awaitable<Result<Json>> api_authed_value(ApiClient& client, HttpMethod method, std::string path,
                                                      std::optional<Json> body) {
    // Not a coroutine itself: it hands back the awaitable of authed_read, which owns the moved
    // path and body. `client` is held by reference and must live until that awaitable finishes.
    return authed_read(client, method, std::move(path), std::move(body), read_json_answer);
}

boost::asio::awaitable<Result<Me>> api_authed_me(ApiClient& client, HttpMethod method, std::string path,
                                                 std::optional<Json> body) {
    return authed_read(client, method, std::move(path), std::move(body), read_me);
}

boost::asio::awaitable<Result<ConsentsResp>> api_authed_consents(ApiClient& client, HttpMethod method,
                                                                 std::string path, std::optional<Json> body) {
    return authed_read(client, method, std::move(path), std::move(body), read_consents_resp);
}

boost::asio::awaitable<Result<Accepted>> api_public_accepted(ApiClient& client, HttpMethod method, std::string path,
                                                             std::optional<Json> body) {
    const ApiRequest request = make_request(method, std::move(path), std::move(body));
    // A 401 here is final, since no refresh and resend follow it.
    auto answer = co_await api_send(client, request);
    if (!answer) co_return fail(answer.error());
    co_return read_accepted(*answer);
}

}  // namespace vorn
