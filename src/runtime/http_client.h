#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"

namespace vorn {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete, Patch, Head };

std::string_view http_method_name(HttpMethod method);

// Header pairs in the order they are sent or were received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Takes the body as it arrives; answering false aborts the transfer.
using HttpBodySink = std::function<bool(std::string_view chunk)>;

// Whether `incoming` more bytes after the `held` ones carry a body past `limit` bytes: the one
// rule for every body with a bound (a published size, a cap on what is held in memory). Written
// so that no sum can wrap.
constexpr bool body_passes_limit(std::uint64_t held, std::uint64_t incoming, std::uint64_t limit) {
    return incoming > limit || held > limit - incoming;
}

// The `max_body_bytes` of every answer held whole in memory, the maker's service and the Microsoft,
// Xbox, Minecraft-services and Mojang-session ones alike; far above any real one (the catalogue,
// news, a profile).
inline constexpr std::uint64_t kMaxServiceAnswerBytes = 16ULL * 1024 * 1024;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Sent in this order and nothing else besides what HTTP itself needs (Host, Content-Length).
    // A User-Agent here replaces the client's default one.
    HttpHeaders headers;
    std::optional<std::string> body;
    // Whole exchange: connecting, sending and receiving the entire body. None: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // None: the client's default.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // When set, body bytes go here as they arrive instead of into HttpResponse::body.
    HttpBodySink sink;
    // The most body bytes the caller takes, sink or not. A longer answer ends the request as a
    // Decode failure at its head when it announces its length, else at the first byte past the
    // limit; nothing past the limit reaches the body or the sink.
    std::optional<std::uint64_t> max_body_bytes;
    // Called once with the final answer's status and headers (names in lower case) as soon as its
    // head has come, before any body byte and also when no body follows, so that a sink can know
    // the announced size while the body streams in.
    std::function<void(std::uint16_t status, const HttpHeaders& headers)> on_head;
    // Plain "http://" is refused unless the request allows it (for example an API base that the
    // user configured as "http://"); redirects never leave the allowed schemes.
    bool allow_plain_http = false;
};

struct HttpResponse {
    std::uint16_t status = 0;
    HttpHeaders headers;  // of the final answer; names in lower case, in the order received
    std::string body;     // empty when a sink took the body
    std::uint64_t body_bytes = 0;
    // Where a redirect that was not followed points, resolved against the request's address.
    std::optional<std::string> redirect_url;
};

// A request that carries a body or credentials must never be re-sent to a server it was not
// addressed to: the client follows its redirects only within the same origin and answers any
// other redirect as it came.
bool request_guards_origin(const HttpRequest& request);

// Same scheme, host and port (the scheme's default port when none is written).
bool same_origin(std::string_view a, std::string_view b);

struct HttpClientOptions {
    std::string default_user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
#ifdef VORN_TEST_HOOKS
    // Extra certificate authority trusted besides the system's roots; tests only.
    std::string test_ca_file;
#endif
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// An application/x-www-form-urlencoded body from name/value pairs, in the given order, serialised
// as the URL Standard does (a blank as "+").
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// The one HTTP client of the process: libcurl's multi interface driven by the runtime's
// io_context, so requests cost no thread each, and connections are pooled and reused.
class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>> create(boost::asio::any_io_executor executor,
                                                      HttpClientOptions options);
    virtual ~HttpClient() = default;

    // Honours the awaiting coroutine's cancellation: a cancelled request is removed at once and
    // ends with an Other failure "cancelled", as do requests still running when the client goes.
    // The sink runs on the client's own strand: it must not block.
    // Takes the request by reference, so that `co_await client.send(std::move(request))` makes no
    // temporary: g++ 12 may destroy a temporary argument of a co_awaited call twice.
    virtual boost::asio::awaitable<HttpResult> send(HttpRequest&& request) = 0;
};

}  // namespace vorn
