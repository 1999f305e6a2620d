#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace vorn {

// A mutex that coroutines hold across awaits. `try_lock` answers at once (the installer gives up
// when another install runs); `lock` waits its turn (the data-folder move waits for an install to
// finish). The guard releases it on destruction.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        explicit operator bool() const { return owner_ != nullptr; }
        void release() {
            if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
        }

    private:
        AsyncMutex* owner_ = nullptr;
    };

    // A guard that holds the mutex, or an empty guard when it is taken.
    Guard try_lock();

    // Waits until the mutex is free, then holds it. Waiters are served in arrival order.
    boost::asio::awaitable<Guard> lock();

    bool locked() const;

private:
    void unlock();

    mutable std::mutex state_;
    bool held_ = false;
    // Each waiter sleeps on its own one-slot channel; unlocking hands the mutex over by sending to
    // the first. The slot keeps the hand-over even when it comes before the waiter starts waiting.
    using Wakeup = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::deque<std::shared_ptr<Wakeup>> waiters_;
};

}  // namespace vorn
