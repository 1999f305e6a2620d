/*
 * Races an HTTP request against a watcher coroutine that polls a cancel flag and the time since
 * the transfer last showed life. The request's callbacks and the watcher share one Activity: the
 * callbacks stamp it, the watcher reads its age. Whichever side finishes first decides the result,
 * and the other is cancelled.
 */
#include "installer/watched_transfer.h"

#include <algorithm>
#include <memory>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// How often a waiting transfer looks at the cancel flag and its stall clock.
constexpr std::chrono::milliseconds kWatchInterval{100};
constexpr std::string_view kStalledDescription = "timed out";

enum class WatchEnd { Stalled, Cancelled };

struct Activity {
    std::atomic<Clock::rep> last{Clock::now().time_since_epoch().count()};
    // The status of the answer whose head has come; 0 while none has.
    std::atomic<std::uint16_t> answer_status{0};
    void touch() { last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    Clock::duration idle() const {
        return Clock::now() - Clock::time_point(Clock::duration(last.load(std::memory_order_relaxed)));
    }
};

asio::awaitable<WatchEnd> watch(std::shared_ptr<Activity> activity, const std::atomic<bool>* cancel,
                                std::chrono::milliseconds stall_limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A limit below the usual interval shortens the wait too: 20 ms is checked every 20 ms, while
    // 30 s is checked every 100 ms and so noticed up to about 100 ms late.
    const auto interval = std::min<std::chrono::milliseconds>(kWatchInterval, stall_limit);
    for (;;) {
        timer.expires_after(interval);
        co_await timer.async_wait(asio::use_awaitable);
        // Asked before the stall, so a transfer that is both cancelled and stalled counts as
        // cancelled.
        if (cancel != nullptr && cancel->load()) co_return WatchEnd::Cancelled;
        if (activity->idle() >= stall_limit) co_return WatchEnd::Stalled;
    }
}

}  // namespace

asio::awaitable<WatchedResult> send_watched(HttpClient& client, HttpRequest request, const std::atomic<bool>* cancel,
                                            std::chrono::milliseconds stall_limit) {
    using namespace asio::experimental::awaitable_operators;
    auto activity = std::make_shared<Activity>();
    auto collected = std::make_shared<std::string>();
    // Noted before a sink is filled in below; afterwards a collected body could not be told from
    // one the caller streams itself.
    const bool collect = !request.sink;
    if (collect) {
        request.sink = [collected](std::string_view chunk) {
            collected->append(chunk);
            return true;
        };
    }
    // The capture moves the inner sink out before the wrapper takes its place, and the inner
    // sink's answer is passed on unchanged.
    request.sink = [activity, sink = std::move(request.sink)](std::string_view chunk) {
        activity->touch();
        return sink(chunk);
    };
    request.on_head = [activity, on_head = std::move(request.on_head)](std::uint16_t status, const HttpHeaders& headers) {
        activity->touch();
        activity->answer_status.store(status, std::memory_order_relaxed);
        if (on_head) on_head(status, headers);
    };
    // Copied now because the request is moved into send, while both failures below still name the
    // URL.
    const std::string url = request.url;
    auto race = client.send(std::move(request)) || watch(activity, cancel, stall_limit);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0) {
        auto result = std::move(std::get<0>(outcome));
        if (result && collect) result->body = std::move(*collected);
        co_return WatchedResult{std::move(result), false};
    }
    if (std::get<1>(outcome) == WatchEnd::Cancelled) {
        co_return WatchedResult{std::unexpected(HttpFailure{HttpFailureClass::Other, "cancelled", url}), true};
    }
    // The status is still 0 when the stall came before any head.
    co_return WatchedResult{std::unexpected(HttpFailure{HttpFailureClass::Timeout, std::string(kStalledDescription),
                                                        url, activity->answer_status.load(std::memory_order_relaxed)}),
                            false};
}

}  // namespace vorn
