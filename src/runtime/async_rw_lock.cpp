/*
 * Admits readers together and writers alone through one shared path, `wait_turn`, which either
 * counts the hold at once or queues the caller. Each release, and each cancelled wait, ends in
 * `grant_waiting`, which counts the hold for a waiter before waking it. `state_` guards the two
 * counts and the queue together, so a hold is never seen half granted.
 */
#include "runtime/async_rw_lock.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock_shared() { return wait_turn(false); }

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock() { return wait_turn(true); }

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::wait_turn(bool exclusive) {
    std::shared_ptr<Wakeup> wake;
    {
        std::lock_guard guard(state_);
        bool free_now = exclusive ? (!writer_ && readers_ == 0 && waiters_.empty()) : (!writer_ && waiters_.empty());
        if (free_now) {
            if (exclusive) {
                writer_ = true;
            } else {
                ++readers_;
            }
            co_return Guard(this, exclusive);
        }
        wake = std::make_shared<Wakeup>(co_await boost::asio::this_coro::executor, 1);
        waiters_.push_back({exclusive, wake});
    }
    boost::system::error_code ec;
    co_await wake->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    {
        std::lock_guard guard(state_);
        auto mine = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.wake == wake; });
        // Handed over: the hold was counted for us before we were woken.
        if (mine == waiters_.end()) co_return Guard(this, exclusive);
        // Cancelled before our turn: leave the queue, and let whoever stood behind us go first.
        waiters_.erase(mine);
        // With a reader inside, a writer queued and a reader behind it, cancelling the writer must
        // admit that second reader now; no release may come soon.
        grant_waiting();
    }
    throw boost::system::system_error(ec ? ec : boost::asio::error::operation_aborted);
}

std::size_t AsyncRwLock::readers() const {
    std::lock_guard guard(state_);
    return readers_;
}

bool AsyncRwLock::write_locked() const {
    std::lock_guard guard(state_);
    return writer_;
}

void AsyncRwLock::unlock(bool exclusive) {
    std::lock_guard guard(state_);
    if (exclusive) {
        writer_ = false;
    } else {
        --readers_;
    }
    // With two readers inside and a writer queued, the first release leaves `readers_` at 1 and
    // admits nobody; the second brings it to 0 and lets the writer in.
    grant_waiting();
}

// Stops at the first waiter that cannot enter, which keeps arrival order. From an idle lock with
// reader, reader, writer, reader queued, `readers_` becomes 2 and the writer and last reader stay.
void AsyncRwLock::grant_waiting() {
    while (!waiters_.empty() && !writer_) {
        Waiter next = waiters_.front();
        if (next.exclusive) {
            if (readers_ != 0) return;
            writer_ = true;
        } else {
            ++readers_;
        }
        waiters_.pop_front();
        next.wake->try_send(boost::system::error_code{});
    }
}

}  // namespace vorn
