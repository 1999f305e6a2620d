/*
 * Checks that a coroutine mutex admits one holder at a time and passes ownership on at release.
 * Guards from try_lock() and from awaiting lock() compete for the same state, first without an
 * executor, then on a four-thread pool, and last on a single-threaded context stepped by hand.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async_mutex.h"

namespace vorn {
namespace {

TEST(AsyncMutex, TryLockRefusesWhileHeld) {
    AsyncMutex m;
    auto first = m.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(m.try_lock());
    first.release();
    EXPECT_FALSE(m.locked());
    EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, WaitersGetItInTurnAcrossThreads) {
    AsyncMutex m;
    boost::asio::thread_pool pool(4);
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::atomic<int> done{0};
    constexpr int kTasks = 50;
    for (int i = 0; i < kTasks; ++i) {
        auto task = [&]() -> boost::asio::awaitable<void> {
            auto guard = co_await m.lock();
            int now = ++inside;
            max_inside = std::max(max_inside.load(), now);
            // Suspending while holding the guard frees the pool thread for other tasks, which
            // would then overlap if the mutex let them in.
            boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::microseconds(200));
            co_await t.async_wait(boost::asio::use_awaitable);
            --inside;
            ++done;
        };
        boost::asio::co_spawn(pool, task, boost::asio::detached);
    }
    // The tasks refer to locals of this test, so they must finish before the checks and before
    // those locals go.
    pool.join();
    EXPECT_EQ(done, kTasks);
    EXPECT_EQ(max_inside, 1);
    EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, HandOverBeforeTheWaiterSleepsIsNotLost) {
    AsyncMutex m;
    boost::asio::io_context io;
    auto held = m.try_lock();
    bool got = false;
    auto waiter = [&]() -> boost::asio::awaitable<void> {
        auto guard = co_await m.lock();
        got = true;
    };
    boost::asio::co_spawn(io, waiter, boost::asio::detached);
    io.poll();  // the waiter is queued
    held.release();
    // The waiting coroutine counts as outstanding work, so poll() did not stop the context and no
    // restart() is needed.
    io.run();
    EXPECT_TRUE(got);
    EXPECT_FALSE(m.locked());
}

}  // namespace
}  // namespace vorn
