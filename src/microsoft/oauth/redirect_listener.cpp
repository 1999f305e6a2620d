#include "microsoft/oauth/redirect_listener.h"

#include <algorithm>
#include <array>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "fsutil/secure_random.h"
#include "microsoft/oauth/redirect_page.h"
#include "runtime/timeout.h"

namespace vorn {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr int kListenBacklog = 16;
constexpr std::string_view kSignInTimedOut = "sign-in timed out";

std::expected<tcp::acceptor, boost::system::error_code> listen_on(const asio::any_io_executor& executor,
                                                                  const tcp::endpoint& endpoint) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Lets the fixed port be bound again while connections of an earlier sign-in linger; two
    // listeners on one port are still refused.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(kListenBacklog, ec);
    // Without it a connection reset while queued would make a non-blocking accept wait in place.
    if (!ec) acceptor.set_option(asio::socket_base::enable_connection_aborted(true), ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) return std::unexpected(ec);
    return acceptor;
}

// A system without an IPv6 loopback: nobody can hold [::1] there, so IPv4 alone is safe.
bool no_ipv6_loopback(const boost::system::error_code& ec) {
    return ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

// Nothing to take now. A connection its client gave up while it was queued is nothing either.
bool nothing_to_accept(const boost::system::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted;
}

// The next connection of either listener. When both have one ready, which goes first is a coin
// toss, so that neither family can starve the other.
asio::awaitable<Result<tcp::socket>> accept_next(tcp::acceptor& v4, tcp::acceptor* v6) {
    for (;;) {
        std::array<tcp::acceptor*, 2> order = {&v4, v6};
        unsigned char coin = 0;
        if (v6 != nullptr) secure_random_bytes(&coin, 1);
        if ((coin & 1) != 0) std::swap(order[0], order[1]);
        for (tcp::acceptor* acceptor : order) {
            if (acceptor == nullptr) continue;
            boost::system::error_code ec;
            tcp::socket connection = acceptor->accept(ec);
            if (!ec) co_return connection;
            if (!nothing_to_accept(ec)) co_return fail(error_from_io(ec));
        }
        const auto ready = asio::as_tuple(asio::use_awaitable);
        boost::system::error_code ec;
        if (v6 == nullptr) {
            std::tie(ec) = co_await v4.async_wait(tcp::acceptor::wait_read, ready);
        } else {
            auto first = co_await (v4.async_wait(tcp::acceptor::wait_read, ready) ||
                                   v6->async_wait(tcp::acceptor::wait_read, ready));
            std::visit([&](const auto& outcome) { std::tie(ec) = outcome; }, first);
        }
        if (ec) co_return fail(error_from_io(ec));
    }
}

// The request head as far as it arrived: until its blank line, the size limit, the peer's end
// or a read that waited too long.
asio::awaitable<Result<std::string>> gather_request_head(tcp::socket& connection) {
    std::string gathered;
    gathered.reserve(kRedirectHeadInitialCapacity);
    std::array<char, kRedirectReadChunk> chunk{};
    const auto deadline = std::chrono::steady_clock::now() + kRedirectHeadDeadline;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return gathered;
        const auto wait = std::min<std::chrono::steady_clock::duration>(kRedirectReadWait, left);
        auto outcome = co_await (connection.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                                 detail::deadline_passes(wait));
        if (outcome.index() == 1) {
            if (!std::get<1>(outcome)) co_return fail(AppError::cancelled());
            co_return gathered;
        }
        const auto [ec, size] = std::get<0>(outcome);
        if (ec == asio::error::eof) co_return gathered;
        if (ec) co_return fail(error_from_io(ec));
        gathered.append(chunk.data(), size);
        if (redirect_head_complete(gathered)) co_return gathered;
    }
}

}  // namespace

void RedirectListeners::close() {
    boost::system::error_code ignored;
    v4.close(ignored);
    if (v6) v6->close(ignored);
}

Result<RedirectListeners> bind_redirect_listeners(const asio::any_io_executor& executor, std::uint16_t port) {
    auto v4 = listen_on(executor, tcp::endpoint(asio::ip::address_v4::loopback(), port));
    if (!v4) return fail(error_from_io(v4.error()));
    boost::system::error_code ec;
    const auto bound = v4->local_endpoint(ec);
    if (ec) return fail(error_from_io(ec));
    RedirectListeners listeners{std::move(*v4), std::nullopt, bound.port()};
    auto v6 = listen_on(executor, tcp::endpoint(asio::ip::address_v6::loopback(), listeners.port));
    if (v6) {
        listeners.v6.emplace(std::move(*v6));
    } else if (!no_ipv6_loopback(v6.error())) {
        return fail(error_from_io(v6.error()));
    }
    return listeners;
}

asio::awaitable<void> write_redirect_page(tcp::socket& connection, std::uint16_t status, std::string_view message,
                                          bool success_page) {
    const std::string response = redirect_response(status, message, success_page);
    co_await asio::async_write(connection, asio::buffer(response), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    connection.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<Result<std::string>> oauth_redirect_server(tcp::acceptor& v4, tcp::acceptor* v6,
                                                           std::string expected_path, std::string expected_state) {
    for (;;) {
        auto accepted = co_await accept_next(v4, v6);
        if (!accepted) co_return fail(accepted.error());
        tcp::socket connection = std::move(*accepted);
        auto head = co_await gather_request_head(connection);
        // One connection that resets is one local client's trouble, not the end of the sign-in.
        if (!head) {
            if (head.error().kind == ErrorKind::Cancelled) co_return fail(head.error());
            continue;
        }
        auto verdict = judge_redirect_request(*head, expected_path, expected_state);
        co_await write_redirect_page(connection, verdict.status, verdict.message, verdict.success_page);
        if (verdict.outcome) co_return std::move(*verdict.outcome);
    }
}

asio::awaitable<Result<std::string>> await_sign_in_redirect(RedirectListeners& listeners, std::string expected_path,
                                                            std::string expected_state, CancelSignal& cancel,
                                                            std::chrono::steady_clock::duration limit) {
    tcp::acceptor* v6 = listeners.v6 ? &*listeners.v6 : nullptr;
    if (cancel.fired()) {
        listeners.close();
        co_return fail(AppError::cancelled());
    }
    auto outcome = co_await (oauth_redirect_server(listeners.v4, v6, std::move(expected_path),
                                                   std::move(expected_state)) ||
                             cancel.wait() || detail::deadline_passes(limit));
    listeners.close();
    switch (outcome.index()) {
        case 0:
            co_return std::move(std::get<0>(outcome));
        case 2:
            // The timer lost only to a cancellation of the whole race.
            if (std::get<2>(outcome)) co_return fail(AppError::microsoft(std::string(kSignInTimedOut)));
            co_return fail(AppError::cancelled());
        default:
            co_return fail(AppError::cancelled());
    }
}

}  // namespace vorn
