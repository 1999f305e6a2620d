#include "launch/mock_game_clock.h"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

boost::asio::awaitable<void> MockGameClock::sleep(std::chrono::milliseconds duration) const {
    namespace asio = boost::asio;
    const auto scaled = std::chrono::duration_cast<std::chrono::microseconds>(duration) /
                        std::max<std::uint32_t>(1, speedup.load());
    asio::steady_timer timer(co_await asio::this_coro::executor, scaled);
    // A cancelled sleep throws, so that the session's script stops where it is rather than going
    // on without its pauses.
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vorn
