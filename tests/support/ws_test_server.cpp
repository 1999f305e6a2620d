/*
 * Runs a WebSocket server on loopback that plays a script of steps to each connection and records
 * what clients send. One thread runs the io_context, and accept_loop starts a coroutine for each
 * accepted socket; with TLS, serve_tls does the handshake before passing the stream to serve.
 * serve handles the upgrade, then plays the steps while a second coroutine reads the same stream.
 * Recorded upgrades and frames reach the test's thread through one mutex, with a condition
 * variable that wakes wait_until.
 */
#include "support/ws_test_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/test_certificates.h"

namespace vorn::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

// Completions hand back their error code in a tuple, so a dropped connection, which is ordinary
// here, is tested with a plain if instead of being thrown.
constexpr auto kAsTuple = asio::as_tuple(use_awaitable);
constexpr std::chrono::milliseconds kPollInterval{5};

bool names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string WsUpgradeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (names_equal(key, name)) return value;
    }
    return {};
}

struct WsTestServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    std::uint16_t port = 0;
    std::thread thread;

    // Guards scripts, upgrades, frames and connections, which the server thread and the test's
    // thread share. port and tls are set before the thread starts and not changed afterwards, so
    // they are read without it.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<WsConnectionScript> scripts;
    std::vector<WsUpgradeRequest> upgrades;
    // One entry for each completed upgrade, in that order, so refused, silent or failed
    // connections shift its indexes against the connection count.
    std::vector<std::vector<std::string>> frames;
    std::size_t connections = 0;

    void start() {
        // Port 0 lets the system pick a free port. It is read back, and listening has begun,
        // before the thread starts, so url() is valid and clients can connect once start()
        // returns.
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        asio::co_spawn(io, accept_loop(this), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    void touch() { changed.notify_all(); }

    // Counts the connection and picks its script by arrival order, the last one repeating: with
    // two scripts, connections 0, 1, 2 and 3 get scripts 0, 1, 1 and 1. With none set, a
    // default-constructed script is used.
    WsConnectionScript next_script() {
        std::lock_guard guard(lock);
        const std::size_t index = connections++;
        if (scripts.empty()) return {};
        return scripts[std::min(index, scripts.size() - 1)];
    }

    static asio::awaitable<void> accept_loop(Impl* self) {
        for (;;) {
            auto [ec, socket] = co_await self->acceptor.async_accept(kAsTuple);
            if (ec == asio::error::operation_aborted) co_return;
            if (ec) continue;
            socket.set_option(tcp::no_delay(true), ec);
            WsConnectionScript script = self->next_script();
            self->touch();
            if (self->tls) {
                asio::co_spawn(self->io, serve_tls(self, std::move(socket), std::move(script)), asio::detached);
            } else {
                beast::tcp_stream stream(std::move(socket));
                asio::co_spawn(self->io, serve(self, std::move(stream), std::move(script)), asio::detached);
            }
        }
    }

    static asio::awaitable<void> serve_tls(Impl* self, tcp::socket socket, WsConnectionScript script) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *self->tls);
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kAsTuple);
        if (ec) co_return;
        co_await serve(self, std::move(stream), std::move(script));
    }

    template <typename Stream>
    static asio::awaitable<void> serve(Impl* self, Stream stream, WsConnectionScript script) {
        if (script.silent) {
            // Holds the connection open without a word until the client gives up.
            std::array<char, 256> sink{};
            for (;;) {
                auto [ec, n] = co_await beast::get_lowest_layer(stream).socket().async_read_some(asio::buffer(sink), kAsTuple);
                if (ec) co_return;
            }
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The upgrade request is read as plain HTTP first, so it can be recorded or refused before
        // any WebSocket stream exists; async_accept below then takes the parsed request instead of
        // reading one.
        auto [read_ec, read_bytes] = co_await http::async_read(stream, buffer, request, kAsTuple);
        if (read_ec) co_return;
        WsUpgradeRequest recorded;
        recorded.target = std::string(request.target());
        for (const auto& field : request) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        {
            std::lock_guard guard(self->lock);
            self->upgrades.push_back(std::move(recorded));
        }
        self->touch();

        if (script.refuse_status != 0) {
            http::response<http::string_body> refusal{static_cast<http::status>(script.refuse_status), request.version()};
            refusal.set(http::field::content_type, "text/plain");
            refusal.body() = "refused";
            refusal.keep_alive(false);
            refusal.prepare_payload();
            (void)co_await http::async_write(stream, refusal, kAsTuple);
            beast::error_code ignored;
            beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }

        // Shared with the reading coroutine, since serve may return at the end of its steps: the
        // reader then keeps the stream open until the client leaves.
        auto ws = std::make_shared<websocket::stream<Stream>>(std::move(stream));
        auto [accept_ec] = co_await ws->async_accept(request, kAsTuple);
        if (accept_ec) co_return;
        std::size_t index = 0;
        {
            std::lock_guard guard(self->lock);
            // The place is kept as an index because frames may reallocate when another connection
            // is added.
            index = self->frames.size();
            self->frames.emplace_back();
        }
        // Set by the reader when its read fails and checked between steps. Both coroutines run on
        // the one io thread, so a plain bool is enough.
        auto ended = std::make_shared<bool>(false);
        // Beast would answer the client's reply to a Close written past it and then end TCP; a
        // connection that is to keep TCP open is read below the WebSocket layer instead.
        const bool keeps_tcp = std::ranges::any_of(
            script.steps, [](const WsStep& step) { return step.kind == WsStep::Kind::CloseKeepingTcp; });
        if (keeps_tcp) {
            asio::co_spawn(self->io, drain(self, ws, ended), asio::detached);
        } else {
            asio::co_spawn(self->io, record_frames(self, ws, index, ended), asio::detached);
        }

        for (const WsStep& step : script.steps) {
            if (*ended) co_return;
            switch (step.kind) {
                case WsStep::Kind::SendText: {
                    ws->text(true);
                    auto [ec, n] = co_await ws->async_write(asio::buffer(step.text), kAsTuple);
                    if (ec) co_return;
                    break;
                }
                case WsStep::Kind::Close: {
                    websocket::close_reason reason;
                    if (step.close_code != 0) reason.code = step.close_code;
                    (void)co_await ws->async_close(reason, kAsTuple);
                    co_return;
                }
                // Writing beneath the WebSocket layer hides the Close from Beast; over TLS the
                // bytes are still encrypted. Code 1000 is 0x03E8, sent as 0x03 then 0xE8. After
                // co_return, drain still holds the stream, which keeps TCP open.
                case WsStep::Kind::CloseKeepingTcp: {
                    // A server's frame is not masked: FIN + Close, two payload bytes, the code.
                    const std::array<std::uint8_t, 4> frame = {0x88, 0x02, static_cast<std::uint8_t>(step.close_code >> 8),
                                                               static_cast<std::uint8_t>(step.close_code & 0xff)};
                    (void)co_await asio::async_write(ws->next_layer(), asio::buffer(frame), kAsTuple);
                    co_return;
                }
                case WsStep::Kind::Drop: {
                    // Acting on the lowest socket skips both the WebSocket Close and the TLS
                    // close_notify.
                    beast::error_code ignored;
                    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
                    beast::get_lowest_layer(*ws).socket().close(ignored);
                    co_return;
                }
                case WsStep::Kind::AwaitFrames: {
                    asio::steady_timer timer(self->io);
                    // step.frames is a total since the upgrade, not since the last step: after one
                    // recorded message, a value of 2 waits for one more. The loop also ends when
                    // the client leaves, and the check above then stops the script.
                    while (!*ended && self->frame_count(index) < step.frames) {
                        timer.expires_after(kPollInterval);
                        (void)co_await timer.async_wait(kAsTuple);
                    }
                    break;
                }
            }
        }
    }

    std::size_t frame_count(std::size_t index) const {
        std::lock_guard guard(lock);
        return frames[index].size();
    }

    // Reads and discards whatever the client sends until it ends the connection.
    template <typename Socket>
    static asio::awaitable<void> drain(Impl* self, std::shared_ptr<Socket> ws, std::shared_ptr<bool> ended) {
        std::array<char, 256> sink{};
        for (;;) {
            auto [ec, n] = co_await ws->next_layer().async_read_some(asio::buffer(sink), kAsTuple);
            if (ec) break;
        }
        *ended = true;
        self->touch();
    }

    template <typename Socket>
    static asio::awaitable<void> record_frames(Impl* self, std::shared_ptr<Socket> ws,
                                               std::size_t index, std::shared_ptr<bool> ended) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws->async_read(buffer, kAsTuple);
            if (ec) break;
            // Binary messages are read but not recorded. Pings and Closes are handled inside
            // async_read, a Close surfacing as an error.
            if (ws->got_text()) {
                std::lock_guard guard(self->lock);
                self->frames[index].push_back(beast::buffers_to_string(buffer.data()));
            }
            // async_read appends to the buffer, so without this the next message would be stored
            // with this one in front.
            buffer.consume(buffer.size());
            self->touch();
        }
        *ended = true;
        self->touch();
    }
};

std::unique_ptr<WsTestServer> WsTestServer::start_plain() {
    auto impl = std::make_unique<Impl>();
    impl->start();
    return std::unique_ptr<WsTestServer>(new WsTestServer(std::move(impl)));
}

std::unique_ptr<WsTestServer> WsTestServer::start_tls(const TestCertificates& certs) {
    auto impl = std::make_unique<Impl>();
    impl->tls.emplace(ssl::context::tls_server);
    impl->tls->use_certificate_chain_file(certs.cert_file().string());
    impl->tls->use_private_key_file(certs.key_file().string(), ssl::context::pem);
    impl->start();
    return std::unique_ptr<WsTestServer>(new WsTestServer(std::move(impl)));
}

WsTestServer::WsTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsTestServer::~WsTestServer() {
    // stop() makes run() return without waiting for open connections; the join must finish before
    // impl_ is destroyed, because the coroutines use it through raw pointers.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string WsTestServer::url(std::string_view path) const {
    return std::string(impl_->tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(impl_->port) +
           std::string(path);
}

// Takes effect from the next accepted connection. The count is not reset, so after two connections
// the next one looks for index 2 of the new list, or takes its last script if the list is shorter.
void WsTestServer::script(std::vector<WsConnectionScript> scripts) {
    std::lock_guard guard(impl_->lock);
    impl_->scripts = std::move(scripts);
}

std::vector<WsUpgradeRequest> WsTestServer::upgrades() const {
    std::lock_guard guard(impl_->lock);
    return impl_->upgrades;
}

std::vector<std::vector<std::string>> WsTestServer::frames() const {
    std::lock_guard guard(impl_->lock);
    return impl_->frames;
}

std::size_t WsTestServer::connection_count() const {
    std::lock_guard guard(impl_->lock);
    return impl_->connections;
}

// done runs with the lock released, so it can call getters such as frames() that take the same
// non-recursive mutex. It is checked at least once, even with a zero timeout, and once more after
// the deadline.
bool WsTestServer::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(impl_->lock);
    for (;;) {
        guard.unlock();
        if (done()) return true;
        guard.lock();
        // A change made between done() and this wait sends its notification unheard, so each wait
        // is capped at 20 ms (4 times kPollInterval), after which done() is checked again.
        if (impl_->changed.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() + kPollInterval * 4)) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            guard.unlock();
            return done();
        }
    }
}

}  // namespace vorn::testing
