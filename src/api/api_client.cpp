/*
 * Sends one API request either over HTTP or to a built-in mock backend, chosen by the client's
 * mode on each call. Both routes end in the same function, which turns a 2xx status into a
 * response and anything else into an application error, so callers cannot tell them apart by
 * shape. The mock route waits for a path-dependent delay and then works on shared state under a
 * lock. Once an exception has escaped the mock handler, that client's mock refuses all later
 * requests.
 */
#include "api/api_client.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "api/service_error.h"
#include "app/app_config.h"

namespace vorn {

namespace {

constexpr std::string_view kPlainHttpPrefix = "http://";

struct DelayRule {
    std::string_view prefix;
    std::chrono::milliseconds delay;
};
// Searched from the top with the first matching prefix winning, so a longer prefix must stand
// before a shorter one that it begins with.
constexpr DelayRule kMockDelays[] = {
    {"/news", std::chrono::milliseconds(320)},        {"/mods", std::chrono::milliseconds(320)},
    {"/cosmetics", std::chrono::milliseconds(320)},   {"/auth/login", std::chrono::milliseconds(450)},
    {"/auth/register", std::chrono::milliseconds(450)},
};
constexpr std::chrono::milliseconds kDefaultMockDelay{140};

std::string_view status_title(std::uint16_t status) {
    switch (status) {
        case 400: return "Bad request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not found";
        case 409: return "Conflict";
        case 413: return "Payload too large";
        case 422: return "Unprocessable";
        case 428: return "Precondition required";
        case 429: return "Too many requests";
        case 503: return "Service unavailable";
        // Any status not listed gets this title, so a new mock error with another status needs its
        // own case.
        default: return "Internal server error";
    }
}

// Only values made of tab and visible ASCII are kept; anything else is not text we can trust.
bool header_value_is_text(std::string_view value) {
    // Taking the bytes as unsigned keeps those from 128 up out of the range whether or not plain
    // char is signed.
    return std::all_of(value.begin(), value.end(),
                       [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// Shared end of both exchanges. Callers and the error mapping see the filtered headers, while a
// successful response also carries the untouched ones for code that must notice an unreadable
// value.
Result<ApiResponse> finish(std::uint16_t status, HttpHeaders raw_headers, std::string body, bool bearer_sent) {
    HttpHeaders headers;
    for (const auto& [name, value] : raw_headers) {
        if (header_value_is_text(value)) headers.emplace_back(name, value);
    }
    if (status >= 200 && status <= 299) {
        return ApiResponse{status, std::move(headers), std::move(body), std::move(raw_headers)};
    }
    // Whether a token was sent goes along to the mapping, since the status alone does not show if
    // the request was authenticated.
    return fail(map_service_error(status, headers, body, bearer_sent));
}

// Builds the HTTP request of a real exchange, headers in the order the service expects. A JSON body
// that cannot be written (invalid UTF-8 in a text) fails here rather than going out as "null".
Result<HttpRequest> make_http_request(const ApiClient& client, const ApiRequest& request) {
    HttpRequest http;
    http.method = request.method;
    http.url = client.api_base + request.path;
    http.timeout = kApiRequestTimeout;
    http.max_body_bytes = kMaxServiceAnswerBytes;
    http.allow_plain_http = client.allow_plain_http;
    http.headers.emplace_back("Accept", "application/json");
    http.headers.emplace_back("User-Agent", client.user_agent);
    // Extra headers go between the fixed ones and Authorization; they are appended as they are and
    // replace nothing already in the list.
    for (const auto& header : request.extra_headers) http.headers.push_back(header);
    if (request.bearer) http.headers.emplace_back("Authorization", "Bearer " + *request.bearer);
    // A content type among the extra headers wins; adding the default as well would send the
    // header twice.
    bool caller_set_type = find_header(request.extra_headers, "content-type").has_value();
    if (const auto* json = std::get_if<ApiBody::JsonValue>(&request.body.content)) {
        if (!caller_set_type) http.headers.emplace_back("Content-Type", "application/json");
        auto text = json_compact(json->value);
        if (!text) return fail(text.error());
        http.body = std::move(*text);
    } else if (const auto* bytes = std::get_if<ApiBody::Bytes>(&request.body.content)) {
        if (!caller_set_type) http.headers.emplace_back("Content-Type", "application/octet-stream");
        http.body = bytes->bytes;
    }
    return http;
}

// Two kinds of failure meet here: one where no answer came, mapped from the transport error, and
// one where the service answered with a status outside 2xx, which finish maps.
boost::asio::awaitable<Result<ApiResponse>> real_exchange(ApiClient& client, const ApiRequest& request) {
    auto http = make_http_request(client, request);
    if (!http) co_return fail(http.error());
    auto answer = co_await client.http->send(std::move(*http));
    if (!answer) co_return fail(error_from_http(answer.error()));
    co_return finish(answer->status, std::move(answer->headers), std::move(answer->body), request.bearer.has_value());
}

boost::asio::awaitable<Result<ApiResponse>> mock_exchange(ApiClient& client, const ApiRequest& request) {
    // The delay runs before the lock is taken, so waiting requests do not hold each other up and
    // the mutex is never held across a suspension.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, mock_delay_for(request.path));
    co_await timer.async_wait(boost::asio::use_awaitable);

    MockAnswer answer;
    {
        std::lock_guard guard(client.mock_lock);
        // Tested under the lock, so a request that waited while another one failed sees the flag.
        if (client.mock_poisoned) co_return fail(AppError::internal("mock state poisoned"));
        try {
            auto result = mock_handle_request(*client.mock_state, request.method, request.path, request.body,
                                              request.extra_headers, request.bearer);
            // A refusal by the mock is an ordinary answer with a problem body; only an exception
            // marks the state as unusable.
            answer = result ? mock_reply_answer(*result) : mock_problem_answer(result.error());
        } catch (const std::exception& ex) {
            // The state may be half-changed; nothing it answers from now on can be trusted.
            client.mock_poisoned = true;
            std::fprintf(stderr, "[api] mock backend failed: %s\n", ex.what());
            co_return fail(AppError::internal("mock state poisoned"));
        }
    }
    co_return finish(answer.status, std::move(answer.headers), std::move(answer.body), request.bearer.has_value());
}

}  // namespace

// Sets up the HTTP client and the mock state whichever mode is asked for, since api_send reads the
// mode anew for each request. Failing to create the HTTP client fails the whole build, in mock
// mode too.
Result<std::unique_ptr<ApiClient>> build_api_client(boost::asio::any_io_executor executor,
                                                    EventEmitter* app, std::string api_base,
                                                    bool mock_mode, HttpClientOptions http_options) {
    auto client = std::make_unique<ApiClient>();
    client->user_agent = fmt::format("Vorn Launcher {} / {}", kVersion, kTargetOs);
    http_options.default_user_agent = fmt::format("VornLauncher/{}", kVersion);
    http_options.connect_timeout = kApiConnectTimeout;
    auto http = HttpClient::create(std::move(executor), std::move(http_options));
    if (!http) return fail(http.error());
    client->http = std::move(*http);
    // Read before api_base is moved into the client below. Plain HTTP is allowed only when the
    // configured base itself uses it.
    client->allow_plain_http = api_base.starts_with(kPlainHttpPrefix);
    client->app = app;
    client->api_base = std::move(api_base);
    client->mock_state = mock_state_new();
    client->mock_mode = mock_mode;
    return client;
}

// The request is held by reference across the suspension, so the caller must keep it alive until
// the awaited call has finished.
boost::asio::awaitable<Result<ApiResponse>> api_send(ApiClient& client, const ApiRequest& request) {
    if (client.mock_mode.load()) co_return co_await mock_exchange(client, request);
    co_return co_await real_exchange(client, request);
}

std::chrono::milliseconds mock_delay_for(std::string_view path) {
    // "/news/latest" matches the first rule and waits 320 ms; "/me" matches none and gets the
    // default.
    for (const auto& rule : kMockDelays) {
        if (path.starts_with(rule.prefix)) return rule.delay;
    }
    return kDefaultMockDelay;
}

// Builds the mock's error in the form of an HTTP problem document, so it takes the same mapping as
// a real service error.
MockAnswer mock_problem_answer(const MockError& error) {
    MockAnswer answer;
    answer.status = error.status;
    answer.headers.emplace_back("content-type", "application/problem+json");
    if (error.retry_after) answer.headers.emplace_back("retry-after", std::to_string(*error.retry_after));
    if (error.status == 401) answer.headers.emplace_back("www-authenticate", "Bearer");
    Json body = {{"type", "about:blank"},
                 {"title", status_title(error.status)},
                 {"status", error.status},
                 {"code", error.code}};
    if (error.detail) body["detail"] = *error.detail;
    if (error.extra.is_object()) {
        // Written last, so an extra member with the name of a standard one, such as "title",
        // replaces it.
        for (const auto& [key, value] : error.extra.items()) body[key] = value;
    }
    // If the body cannot be written as JSON, the status and headers still go out with an empty
    // object.
    answer.body = json_compact(body).value_or("{}");
    return answer;
}

// Turns each form of mock reply into status, headers and body. A value that cannot be written as
// JSON becomes "null".
MockAnswer mock_reply_answer(const MockReply& reply) {
    return std::visit(
        [](const auto& form) -> MockAnswer {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, MockReply::JsonWithStatus>) {
                return {form.status, {}, json_compact(form.value).value_or("null")};
            } else if constexpr (std::is_same_v<Form, MockReply::RawBytes>) {
                // Raw bytes carry no status of their own and count as 200.
                return {200, form.headers, form.bytes};
            } else if constexpr (std::is_same_v<Form, MockReply::JsonWithHeaders>) {
                return {form.status, form.headers, json_compact(form.value).value_or("null")};
            } else {
                // Any form not named above lands here and becomes an empty 204, so a new form with
                // content needs its own branch.
                return {204, {}, {}};
            }
        },
        reply.form);
}

}  // namespace vorn
