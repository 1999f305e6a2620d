/*
 * Both waits rest on one steady_timer, whose completion code tells expiry from cancellation.
 */
#include "runtime/timeout.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace detail {

boost::asio::awaitable<bool> deadline_passes(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    // as_tuple returns the error as a value, so a cancelled wait does not throw here.
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

}  // namespace detail

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    // The result is dropped, so an early end looks like a full wait.
    co_await detail::deadline_passes(duration);
}

}  // namespace vorn
