/*
 * Runs a scriptable HTTP/1.1 server on a loopback port the system picks, with a thread of its own.
 * Each accepted connection gets a coroutine that reads a request, records it, finds a handler by
 * method and path, and writes the answer with whatever delays or cuts the test asked for, until
 * the connection is to end. The coroutines share that one thread; the test's thread reaches the
 * routes, the fallback, the recorded requests and the handler errors through one mutex.
 * Destruction stops the io_context and joins the thread before any member goes away.
 */
#include "support/test_server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "support/test_certificates.h"

namespace vorn::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

constexpr const char* kLoopbackAddress = "127.0.0.1";
// Tests upload whole mod packages; Beast's default of 1 MB would be too small.
constexpr std::uint64_t kMaxRequestBodyBytes = std::uint64_t{256} << 20;
constexpr std::uint32_t kMaxRequestHeaderBytes = 64 * 1024;
// Clients that sent "Expect: 100-continue" wait for this before sending the body.
constexpr std::string_view kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::uint16_t kNotFound = 404;
constexpr std::uint16_t kInternalError = 500;
constexpr std::uint16_t kPartialContent = 206;
constexpr std::uint16_t kRangeNotSatisfiable = 416;
constexpr std::string_view kBytesUnit = "bytes=";

std::string to_string(beast::string_view text) { return std::string(text.data(), text.size()); }

// Without a '?', `find` gives npos and the whole target stays; "/v1/a?b=1" gives "/v1/a".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

bool has_header(const HeaderList& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return beast::iequals(h.first, name); });
}

bool is_chunked(const HeaderList& headers) {
    // The value is read as a list of tokens, so "gzip, chunked" counts and "xchunked" does not.
    return std::ranges::any_of(headers, [](const auto& h) {
        return beast::iequals(h.first, "Transfer-Encoding") && http::token_list{h.second}.exists("chunked");
    });
}

// 1xx, 204 and 304 answers never carry a body, whatever the request.
bool status_allows_body(std::uint16_t status) { return status >= 200 && status != 204 && status != 304; }

// Keeps the request exactly as it came: Beast's own fields container groups repeated header
// names together, which would hide the order a client really sent.
class RecordingParser : public http::basic_parser<true> {
public:
    // Both limits must be set before the first read, which already applies them.
    RecordingParser() {
        body_limit(kMaxRequestBodyBytes);
        header_limit(kMaxRequestHeaderBytes);
    }

    // Mutable so that `serve` can look at the headers before the body is read and move the whole
    // request out afterwards.
    RecordedRequest& request() { return request_; }

private:
    void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int,
                         beast::error_code&) override {
        request_.method = to_string(method);
        request_.target = to_string(target);
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
        request_.headers.emplace_back(to_string(name), to_string(value));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
        // Only a hint to avoid regrowing: a chunked body announces no length and grows as it
        // comes.
        if (length) request_.body.reserve(static_cast<std::size_t>(*length));
    }
    std::size_t on_body_impl(beast::string_view data, beast::error_code&) override {
        request_.body.append(data.data(), data.size());
        // The returned count tells the parser how much was taken; all of it, so no piece is
        // offered twice.
        return data.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    // Chunk framing is already stripped here, so a chunked body is recorded just like one with a
    // length.
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code&) override {
        request_.body.append(data.data(), data.size());
        return data.size();
    }
    void on_finish_impl(beast::error_code&) override {}

    RecordedRequest request_;
};

// What to do with the connection once a response is out.
enum class After { keep_open, close, drop };

// Builds the status line and headers in the order the test gave them, with the server's own
// additions last. A status Beast does not know keeps its number and gets an empty reason, so tests
// can send made-up codes.
std::string response_head(const TestResponse& response, bool add_length, bool add_close) {
    const http::status known = http::int_to_status(response.status);
    const beast::string_view reason = known == http::status::unknown ? "" : http::obsolete_reason(known);
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, to_string(reason));
    auto out = std::back_inserter(head);
    for (const auto& [name, value] : response.headers) fmt::format_to(out, "{}: {}\r\n", name, value);
    if (add_length) fmt::format_to(out, "Content-Length: {}\r\n", response.body.size());
    if (add_close) fmt::format_to(out, "Connection: close\r\n");
    head += "\r\n";
    return head;
}

// Suspends only the calling coroutine; other connections on the same thread go on being served
// meanwhile.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(use_awaitable);
}

// The response is written by hand rather than through Beast's serializer so that the headers go
// out exactly as the test wrote them and faults can land between any two bytes of the body.
template <class Stream>
asio::awaitable<After> send_response(Stream& stream, const RecordedRequest& request, const TestResponse& response,
                                     bool client_keeps_alive) {
    if (response.stall.count() > 0) co_await sleep_for(response.stall);

    const bool chunked = is_chunked(response.headers);
    // A length next to chunked coding would contradict it, and one the test set itself, even a
    // wrong one, is left alone. An answer to HEAD still gets the length of the body it leaves out.
    const bool add_length = status_allows_body(response.status) && !chunked &&
                            !has_header(response.headers, "Content-Length");
    // Either side can end the connection: the test through `close_after`, or the client by not
    // asking to keep it alive.
    const bool closing = response.close_after || !client_keeps_alive;
    const bool add_close = closing && !has_header(response.headers, "Connection");
    const std::string head = response_head(response, add_length, add_close);
    co_await asio::async_write(stream, asio::buffer(head), use_awaitable);
    if (response.stall_after_head.count() > 0) co_await sleep_for(response.stall_after_head);

    const bool send_body = request.method != "HEAD" && status_allows_body(response.status);
    std::string_view body = send_body ? std::string_view(response.body) : std::string_view();
    // The head is already out with the full length. With a body of 100 bytes and a cut after 10,
    // the client is told 100, gets 10 and then loses the connection. A cut beyond the body
    // shortens nothing, but the connection is still dropped.
    if (response.cut_after_bytes) body = body.substr(0, *response.cut_after_bytes);
    // A drip of 0 bytes counts as 1, or the loop would never advance. Without a drip the whole
    // body is one piece; for an empty body that size is 0, but then the loop does not run.
    const std::size_t piece_bytes = response.drip ? std::max<std::size_t>(response.drip->chunk_bytes, 1) : body.size();
    for (std::size_t offset = 0; offset < body.size(); offset += piece_bytes) {
        // Waits between pieces, not before the first: 10 bytes dripped by 4 go out as 4, 4 and 2
        // with two waits.
        if (offset > 0 && response.drip) co_await sleep_for(response.drip->interval);
        const auto piece = asio::buffer(body.substr(offset, piece_bytes));
        if (chunked) {
            co_await asio::async_write(stream, http::make_chunk(piece), use_awaitable);
        } else {
            co_await asio::async_write(stream, piece, use_awaitable);
        }
    }
    // Returns before the closing chunk is written, so a chunked body that is cut also looks
    // unfinished to the client.
    if (response.cut_after_bytes) co_return After::drop;
    if (chunked && send_body) co_await asio::async_write(stream, http::make_chunk_last(), use_awaitable);
    co_return closing ? After::close : After::keep_open;
}

// Ends only the sending side, so the client reads the rest of the answer and then the end of the
// stream. The socket itself closes when the coroutine's frame, which owns it, is destroyed.
asio::awaitable<void> close_gracefully(tcp::socket& socket) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
}

asio::awaitable<void> close_gracefully(ssl::stream<tcp::socket>& stream) {
    // Waits for the client's close_notify or its TCP close, whichever comes; the server's
    // destructor ends the wait for a client that does neither.
    co_await stream.async_shutdown(asio::as_tuple(use_awaitable));
}

// The whole text must be one decimal number: "", "12x", "-5" and a value beyond 64 bits all give
// none.
std::optional<std::uint64_t> parse_position(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Both positions are inclusive, as in the header: first 0 and last 0 mean one byte.
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;  // none: to the end
};

// Only the forms downloads use: "bytes=a-b" and "bytes=a-". Anything else is treated as no Range,
// which is what a server may do with a Range it does not support.
std::optional<ByteRange> parse_single_range(std::string_view header) {
    if (header.size() < kBytesUnit.size() || !beast::iequals(header.substr(0, kBytesUnit.size()), kBytesUnit)) {
        return std::nullopt;
    }
    const std::string_view spec = header.substr(kBytesUnit.size());
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = parse_position(spec.substr(0, dash));
    // An empty start ends here too, so the suffix form "bytes=-500" counts as no Range.
    if (!first) return std::nullopt;
    const std::string_view last_text = spec.substr(dash + 1);
    if (last_text.empty()) return ByteRange{*first, std::nullopt};
    // In "bytes=0-1,4-5" the text after the first dash is "1,4-5", which is no number, so lists of
    // ranges are turned down here.
    const auto last = parse_position(last_text);
    if (!last || *last < *first) return std::nullopt;
    return ByteRange{*first, *last};
}

// Answers 200 with everything, 206 with one part, or 416 when the part starts past the end. With
// `honour_range` false the header is ignored and ranges are not advertised, as from a server
// without support for them.
TestResponse bytes_response(const std::string& bytes, bool honour_range, const RecordedRequest& request) {
    TestResponse response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    if (honour_range) response.headers.emplace_back("Accept-Ranges", "bytes");
    // A repeated Range header is ambiguous, so it is treated like none.
    const auto range = honour_range && request.header_count("Range") == 1
                           ? parse_single_range(request.header("Range"))
                           : std::nullopt;
    if (!range) {
        response.body = bytes;
        return response;
    }
    const std::uint64_t size = bytes.size();
    // With no bytes at all every start lands here, so `size - 1` below cannot wrap around.
    if (range->first >= size) {
        response.status = kRangeNotSatisfiable;
        response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return response;
    }
    // An end past the last byte is pulled back to it: for 100 bytes, "bytes=90-200" gives last 99,
    // a body of 99 - 90 + 1 = 10 bytes and "bytes 90-99/100".
    const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
    response.status = kPartialContent;
    response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->first, last, size));
    response.body = bytes.substr(range->first, last - range->first + 1);
    return response;
}

}  // namespace

// The first match wins, whatever its case. A missing header and an empty one both give an empty
// string; `header_count` tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, name)) return value;
    }
    return {};
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(headers, [&](const auto& h) { return beast::iequals(h.first, name); }));
}

TestResponse TestResponse::json(std::string body, std::uint16_t status) {
    TestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(body);
    return response;
}

TestResponse TestResponse::text(std::string body, std::uint16_t status) {
    TestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

// Holds everything the server's thread touches. The member order matters: destruction runs
// backwards through it.
struct TestServer::Impl {
    // Without certificates `tls` stays empty, and the connections and `base_url` take that as
    // plain HTTP.
    explicit Impl(const TestCertificates* certs) {
        if (certs != nullptr) {
            tls.emplace(ssl::context::tls_server);
            tls->use_certificate_chain_file(certs->cert_file().string());
            tls->use_private_key_file(certs->key_file().string(), ssl::context::pem);
        }
        // Port 0 lets the system choose a free one, so servers in parallel tests do not collide.
        const tcp::endpoint endpoint(asio::ip::make_address(kLoopbackAddress), 0);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        // Listening before the thread starts: a client may connect as soon as start_* returns.
        acceptor.listen();
        // Written before the thread starts and not changed after, so `port()` reads it without a
        // lock.
        port = acceptor.local_endpoint().port();
        // Queued before the thread runs `io`: with no work waiting, `io.run()` would return at
        // once.
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        // Stops the loop without finishing what is suspended: stalled answers and open connections
        // are abandoned. A handler already running is not interrupted; the join waits for it, so
        // it must not block for ever.
        io.stop();
        if (thread.joinable()) thread.join();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            // The error comes back as a value instead of an exception, so one failed accept does
            // not end the loop.
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
            if (ec == asio::error::operation_aborted) co_return;
            if (ec) continue;
            ++connections;
            // The head and the body go out in separate writes; without this, Nagle's algorithm
            // against the client's delayed ACK costs 40 ms per response.
            socket.set_option(tcp::no_delay(true), ec);
            // The socket moves into the new coroutine, whose frame then owns the connection, and
            // the loop goes straight back to accepting.
            if (tls) {
                asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
            } else {
                asio::co_spawn(io, serve(std::move(socket)), asio::detached);
            }
        }
    }

    asio::awaitable<void> serve_tls(tcp::socket socket) {
        ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        const auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(use_awaitable));
        if (ec) co_return;  // e.g. a client that does not trust the authority
        co_await serve(std::move(stream));
    }

    // One request after another on the same connection until someone closes it.
    template <class Stream>
    asio::awaitable<void> serve(Stream stream) {
        // Kept across requests: a read may take in bytes of the next request, and they must still
        // be there for the next parser.
        beast::flat_buffer buffer;
        After after = After::keep_open;
        try {
            while (after == After::keep_open) {
                // A parser handles a single message, so each request gets a new one.
                RecordingParser parser;
                // Reads the head alone first, since a client that sent "Expect: 100-continue" may
                // hold its body back until it is answered.
                co_await http::async_read_header(stream, buffer, parser, use_awaitable);
                if (beast::iequals(parser.request().header("Expect"), "100-continue")) {
                    co_await asio::async_write(stream, asio::buffer(kContinueResponse), use_awaitable);
                }
                co_await http::async_read(stream, buffer, parser, use_awaitable);
                const bool client_keeps_alive = parser.keep_alive();
                const RecordedRequest request = std::move(parser.request());
                // Recorded before it is answered, so a test that has its response finds the
                // request in `requests()`.
                record(request);
                const TestResponse response = answer(request);
                after = co_await send_response(stream, request, response, client_keeps_alive);
            }
        } catch (const std::exception&) {
            co_return;  // the client went away or sent something unreadable
        }
        if (after == After::drop) {
            // Closes the TCP connection directly. Under TLS no close_notify goes out, so the
            // client can tell the answer was cut off.
            beast::get_lowest_layer(stream).close();
        } else {
            co_await close_gracefully(stream);
        }
    }

    void record(const RecordedRequest& request) {
        const std::lock_guard lock(mutex);
        requests.push_back(request);
    }

    // Matches the method and the path without its query exactly, then tries the fallback, then
    // answers 404. The handler is copied under the lock but called outside it, so it may itself
    // call `route` or `requests` without a deadlock.
    TestResponse answer(const RecordedRequest& request) {
        TestHandler handler;
        {
            const std::lock_guard lock(mutex);
            const auto it = routes.find({request.method, std::string(path_of(request.target))});
            handler = it != routes.end() ? it->second : fallback;
        }
        if (!handler) {
            TestResponse not_found;
            not_found.status = kNotFound;
            return not_found;
        }
        try {
            // An exception that got out here would end the connection without an answer; instead
            // it becomes a 500 with its message, which is also kept for the test.
            return handler(request);
        } catch (const std::exception& e) {
            return handler_failed(e.what());
        } catch (...) {
            return handler_failed("an exception that is not a std::exception");
        }
    }

    TestResponse handler_failed(std::string what) {
        {
            const std::lock_guard lock(mutex);
            // Copied here because the text is moved into the response below.
            handler_errors.push_back(what);
        }
        return TestResponse::text(std::move(what), kInternalError);
    }

    // Declared before the io_context so that it outlives the TLS streams in coroutine frames,
    // which are destroyed with the io_context.
    std::optional<ssl::context> tls;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    // Atomic because the test's thread reads it without taking the mutex.
    std::atomic<std::size_t> connections{0};

    // Guards the routes, the fallback, the requests and the handler errors below.
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, TestHandler> routes;
    TestHandler fallback;
    std::vector<RecordedRequest> requests;
    std::vector<std::string> handler_errors;

    std::thread thread;  // last: started once everything above exists
};

TestServer::TestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where `Impl` is complete, as its unique_ptr needs for the deletion.
TestServer::~TestServer() = default;

std::unique_ptr<TestServer> TestServer::start_http() {
    return std::unique_ptr<TestServer>(new TestServer(std::make_unique<Impl>(nullptr)));
}

std::unique_ptr<TestServer> TestServer::start_https(const TestCertificates& certs) {
    return std::unique_ptr<TestServer>(new TestServer(std::make_unique<Impl>(&certs)));
}

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::base_url() const {
    return impl_->tls ? fmt::format("https://localhost:{}", impl_->port)
                      : fmt::format("http://{}:{}", kLoopbackAddress, impl_->port);
}

void TestServer::route(std::string method, std::string path, TestHandler handler) {
    // Setting the same method and path again replaces the handler, and the change counts from the
    // next lookup, even on a connection already open.
    const std::lock_guard lock(impl_->mutex);
    impl_->routes.insert_or_assign({std::move(method), std::move(path)}, std::move(handler));
}

void TestServer::route(std::string method, std::string path, TestResponse fixed) {
    // The handler keeps the response and returns a copy for each request.
    route(std::move(method), std::move(path), [fixed = std::move(fixed)](const RecordedRequest&) { return fixed; });
}

void TestServer::route_sequence(std::string method, std::string path, std::vector<TestResponse> responses) {
    if (responses.empty()) throw std::invalid_argument("route_sequence needs at least one response");
    struct Sequence {
        std::vector<TestResponse> responses;
        std::size_t next = 0;
    };
    // Shared because the route table hands out copies of the handler; handlers only run on the
    // server's thread, so the position needs no lock.
    auto sequence = std::make_shared<Sequence>(Sequence{std::move(responses)});
    route(std::move(method), std::move(path), [sequence](const RecordedRequest&) {
        // The last response repeats once the list runs out: with two responses, four requests get
        // indexes 0, 1, 1 and 1.
        const std::size_t index = std::min(sequence->next, sequence->responses.size() - 1);
        ++sequence->next;
        return sequence->responses[index];
    });
}

void TestServer::serve_bytes(std::string path, std::string bytes, bool honour_range) {
    // Both handlers and their copies share one buffer, so looking up a route does not copy the
    // bytes.
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    TestHandler handler = [shared, honour_range](const RecordedRequest& request) {
        return bytes_response(*shared, honour_range, request);
    };
    route("GET", path, handler);
    // HEAD goes through the same code, so its status and headers match those of GET;
    // `send_response` leaves the body out.
    route("HEAD", std::move(path), std::move(handler));
}

void TestServer::set_fallback(TestHandler handler) {
    const std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> TestServer::requests() const {
    // Returns a copy taken under the lock, so the test can walk through it while the server goes
    // on recording.
    const std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void TestServer::clear_requests() {
    const std::lock_guard lock(impl_->mutex);
    // Only the requests go; the connection count and the handler errors carry on.
    impl_->requests.clear();
}

std::size_t TestServer::connection_count() const { return impl_->connections.load(); }

std::vector<std::string> TestServer::handler_errors() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->handler_errors;
}

// Has the system pick a free port and gives it back unused, so that connecting to it is refused.
// The number must be read while the acceptor is still open; its destructor releases the port.
std::uint16_t refused_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(asio::ip::make_address(kLoopbackAddress), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);  // bound but never listening, then closed
    return acceptor.local_endpoint().port();
}

}  // namespace vorn::testing
