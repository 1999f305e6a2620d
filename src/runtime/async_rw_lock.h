#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace vorn {

// A reader-writer lock for coroutines: any number of readers or one writer. Waiters are served in
// arrival order, so a waiting writer keeps later readers out and is never starved. The guard
// releases it on destruction.
class AsyncRwLock {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(AsyncRwLock* owner, bool exclusive) : owner_(owner), exclusive_(exclusive) {}
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exclusive_(other.exclusive_) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
                exclusive_ = other.exclusive_;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        explicit operator bool() const { return owner_ != nullptr; }
        void release() {
            if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock(exclusive_);
        }

    private:
        AsyncRwLock* owner_ = nullptr;
        bool exclusive_ = false;
    };

    // Shared hold: waits while a writer holds the lock or waits before us.
    boost::asio::awaitable<Guard> lock_shared();
    // Exclusive hold: waits until nobody else holds the lock.
    boost::asio::awaitable<Guard> lock();

    std::size_t readers() const;
    bool write_locked() const;

private:
    using Wakeup = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    struct Waiter {
        bool exclusive = false;
        std::shared_ptr<Wakeup> wake;
    };

    boost::asio::awaitable<Guard> wait_turn(bool exclusive);
    void unlock(bool exclusive);
    // Hands the lock to the waiters at the front that can have it now; `state_` is held.
    void grant_waiting();

    mutable std::mutex state_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    // Each waiter sleeps on its own one-slot channel, so a hand-over that comes before the waiter
    // starts waiting is kept.
    std::deque<Waiter> waiters_;
};

}  // namespace vorn
