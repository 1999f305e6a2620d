/*
 * Passes one hold among coroutines: a free mutex is taken at once, otherwise the caller queues a
 * channel of its own and sleeps until a release reaches it. `state_` covers the flag and the queue
 * only briefly and is not held during that sleep. A woken coroutine learns whether it owns the
 * mutex from the queue, not from the error code.
 */
#include "runtime/async_mutex.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

AsyncMutex::Guard AsyncMutex::try_lock() {
    std::lock_guard guard(state_);
    if (held_) return Guard();
    held_ = true;
    return Guard(this);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    std::shared_ptr<Wakeup> wake;
    {
        std::lock_guard guard(state_);
        if (!held_) {
            held_ = true;
            co_return Guard(this);
        }
        // Awaiting the executor does not suspend, so `state_` stays on this thread.
        wake = std::make_shared<Wakeup>(co_await boost::asio::this_coro::executor, 1);
        waiters_.push_back(wake);
    }
    boost::system::error_code ec;
    co_await wake->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    {
        std::lock_guard guard(state_);
        // Handed over: the mutex is ours (`held_` stayed true for us).
        if (std::find(waiters_.begin(), waiters_.end(), wake) == waiters_.end()) co_return Guard(this);
        // The waiting coroutine was cancelled before its turn: leave the queue without the mutex.
        std::erase(waiters_, wake);
    }
    throw boost::system::system_error(ec ? ec : boost::asio::error::operation_aborted);
}

bool AsyncMutex::locked() const {
    std::lock_guard guard(state_);
    return held_;
}

void AsyncMutex::unlock() {
    std::lock_guard guard(state_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    auto next = waiters_.front();
    // `held_` is left true, so no `try_lock` can slip in before the woken waiter.
    waiters_.pop_front();
    next->try_send(boost::system::error_code{});
}

}  // namespace vorn
