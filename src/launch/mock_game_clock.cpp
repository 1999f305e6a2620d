#include "launch/mock_game_clock.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

boost::asio::awaitable<void> MockGameClock::sleep(std::chrono::milliseconds duration) const {
    namespace asio = boost::asio;
    const auto scaled = std::chrono::duration_cast<std::chrono::microseconds>(duration) /
                        std::max<std::uint32_t>(1, speedup.load());
    asio::steady_timer timer(co_await asio::this_coro::executor, scaled);
    // A cancelled sleep ends early and quietly: the caller was cancelled and will not look.
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace vorn
