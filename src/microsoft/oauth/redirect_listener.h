#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/app_error.h"
#include "runtime/cancel_signal.h"

namespace vorn {

// How long one read of a redirect request may wait for bytes, and how long the whole head of one
// connection may take: a client that sends a byte now and then must not hold the listener.
inline constexpr std::chrono::seconds kRedirectReadWait{5};
inline constexpr std::chrono::seconds kRedirectHeadDeadline{10};
// How long a browser sign-in waits for its redirect.
inline constexpr std::chrono::seconds kSignInWaitLimit{600};

// The loopback sockets that receive the redirect: IPv4 always, IPv6 when [::1] could be bound on
// the same port.
struct RedirectListeners {
    boost::asio::ip::tcp::acceptor v4;
    std::optional<boost::asio::ip::tcp::acceptor> v6;
    std::uint16_t port = 0;

    // A redirect that arrives afterwards is refused by the system.
    void close();
};

// Binds 127.0.0.1 on `port` (0: a free one), then [::1] on the port actually bound. Failing either
// is an `io` error: another process holding [::1] on the port would receive the browser's
// redirect. Only a system without an IPv6 loopback leaves `v6` empty.
Result<RedirectListeners> bind_redirect_listeners(const boost::asio::any_io_executor& executor, std::uint16_t port);

// Serves the loopback redirect until one request carries `expected_state` with a code or an error
// and answers the code (or the error that ends the sign-in). Every other request gets its page
// and the listener goes on; connections are served one after another, each within the head
// deadline. A connection that fails is dropped; failing to accept ends it with an `io` error.
// No time limit of its own: the caller races it.
boost::asio::awaitable<Result<std::string>> oauth_redirect_server(boost::asio::ip::tcp::acceptor& v4,
                                                                  boost::asio::ip::tcp::acceptor* v6,
                                                                  std::string expected_path,
                                                                  std::string expected_state);

// Writes the whole answer and shuts the sending side down; failures are ignored.
boost::asio::awaitable<void> write_redirect_page(boost::asio::ip::tcp::socket& connection, std::uint16_t status,
                                                 std::string_view message, bool success_page);

// The browser sign-in's wait: the redirect server raced against `cancel` (`cancelled`) and
// `limit` (`microsoft` "sign-in timed out"). Whatever ends the race, both sockets are closed.
boost::asio::awaitable<Result<std::string>> await_sign_in_redirect(RedirectListeners& listeners,
                                                                   std::string expected_path,
                                                                   std::string expected_state, CancelSignal& cancel,
                                                                   std::chrono::steady_clock::duration limit =
                                                                       kSignInWaitLimit);

}  // namespace vorn
