#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async_rw_lock.h"
#include "runtime/timeout.h"

namespace vorn {
namespace {

// Ample for these few handlers; reaching it means a waiter was never woken.
constexpr std::chrono::seconds kHangGuard{10};

boost::asio::awaitable<void> pause() {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::microseconds(200));
    co_await t.async_wait(boost::asio::use_awaitable);
}

TEST(AsyncRwLock, ReadersShareAndWritersAreAlone) {
    AsyncRwLock lock;
    boost::asio::thread_pool pool(4);
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> max_readers{0};
    std::atomic<bool> overlap{false};
    constexpr int kTasks = 60;
    for (int i = 0; i < kTasks; ++i) {
        const bool exclusive = i % 5 == 0;
        auto task = [&, exclusive]() -> boost::asio::awaitable<void> {
            AsyncRwLock::Guard guard;
            if (exclusive) {
                guard = co_await lock.lock();
            } else {
                guard = co_await lock.lock_shared();
            }
            if (exclusive) {
                if (++writers != 1 || readers != 0) overlap = true;
            } else {
                int now = ++readers;
                max_readers = std::max(max_readers.load(), now);
                if (writers != 0) overlap = true;
            }
            co_await pause();
            (exclusive ? writers : readers)--;
        };
        boost::asio::co_spawn(pool, task, boost::asio::detached);
    }
    pool.join();
    EXPECT_FALSE(overlap);
    EXPECT_GT(max_readers, 1);
    EXPECT_EQ(lock.readers(), 0u);
    EXPECT_FALSE(lock.write_locked());
}

// A waiting writer keeps later readers out, so a stream of readers cannot starve it; the lock
// is handed on in arrival order.
TEST(AsyncRwLock, WaitersAreServedInArrivalOrder) {
    AsyncRwLock lock;
    boost::asio::io_context io;
    std::vector<std::string> order;
    AsyncRwLock::Guard first;
    auto hold = [&]() -> boost::asio::awaitable<void> { first = co_await lock.lock_shared(); };
    auto waiter = [&](std::string name, bool exclusive) -> boost::asio::awaitable<void> {
        AsyncRwLock::Guard guard;
        if (exclusive) {
            guard = co_await lock.lock();
        } else {
            guard = co_await lock.lock_shared();
        }
        order.push_back(name);
        co_await pause();
    };
    boost::asio::co_spawn(io, hold, boost::asio::detached);
    io.poll();
    ASSERT_EQ(lock.readers(), 1u);
    io.restart();  // it ran out of work once the first reader held the lock
    boost::asio::co_spawn(io, waiter("writer", true), boost::asio::detached);
    boost::asio::co_spawn(io, waiter("reader 1", false), boost::asio::detached);
    boost::asio::co_spawn(io, waiter("reader 2", false), boost::asio::detached);
    io.poll();
    EXPECT_TRUE(order.empty());  // the writer waits for the first reader; the readers wait behind it
    first.release();
    io.run_for(kHangGuard);
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader 1", "reader 2"}));
    EXPECT_EQ(lock.readers(), 0u);
}

// A writer that gives up its wait no longer stands in front of the readers queued behind it.
TEST(AsyncRwLock, AWaiterThatGivesUpLetsTheOthersThrough) {
    AsyncRwLock lock;
    boost::asio::io_context io;
    AsyncRwLock::Guard reading;
    std::optional<Result<int>> writer_outcome;
    bool reader_got_it = false;
    auto hold = [&]() -> boost::asio::awaitable<void> { reading = co_await lock.lock_shared(); };
    auto write = [&]() -> boost::asio::awaitable<Result<int>> {
        auto guard = co_await lock.lock();
        co_return 1;
    };
    auto writer = [&]() -> boost::asio::awaitable<void> {
        writer_outcome = co_await with_timeout(write(), std::chrono::milliseconds(20), AppError::network("gave up"));
    };
    auto reader = [&]() -> boost::asio::awaitable<void> {
        auto guard = co_await lock.lock_shared();
        reader_got_it = true;
    };
    boost::asio::co_spawn(io, hold, boost::asio::detached);
    io.poll();
    io.restart();  // it ran out of work once the first reader held the lock
    boost::asio::co_spawn(io, writer, boost::asio::detached);
    io.poll();
    boost::asio::co_spawn(io, reader, boost::asio::detached);
    io.run_for(kHangGuard);
    ASSERT_TRUE(writer_outcome);
    EXPECT_FALSE(*writer_outcome);
    EXPECT_TRUE(reader_got_it);  // while the first reader still holds the lock
    EXPECT_EQ(lock.readers(), 1u);
    reading.release();
    EXPECT_EQ(lock.readers(), 0u);
    EXPECT_FALSE(lock.write_locked());
}

}  // namespace
}  // namespace vorn
