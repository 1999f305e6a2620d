/*
 * Races coroutines against a CancelSignal and against a timer on a real Runtime. The test thread
 * hands each task to run_task, which blocks until the task ends or its deadline passes, so a hang
 * shows up as an empty optional. A TaskTrace shared by the coroutine and the test records how far
 * the task got, which tells a cancelled task from one that was dropped. The signal's own tests
 * await it directly, covering many waiters, late waiters and destruction during a wait.
 */
#include "runtime/cancel_signal.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_task;

// What a raced task went through.
struct TaskTrace {
    // Atomic because the coroutine writes the flags on a runtime worker while the test thread
    // reads them.
    std::atomic<bool> started = false;
    std::atomic<bool> ended = false;
    // A promise can be set once, so each trace serves a single run.
    std::promise<void> running;
};

// Runs until its coroutine is cancelled (an hour otherwise).
asio::awaitable<Result<int>> run_until_cancelled(TaskTrace& trace) {
    trace.started = true;
    trace.running.set_value();
    // The line after this runs when the sleep returns normally, so a true `ended` shows that
    // cancelling made the sleep return instead of dropping the frame.
    co_await sleep_for(1h);
    trace.ended = true;
    co_return 1;
}

// Takes the result by value, so the coroutine frame holds its own copy until somebody awaits it.
asio::awaitable<Result<int>> give(Result<int> result) { co_return result; }

TEST(RaceCancel, ASignalFiredBeforehandWinsWithoutStartingTheTask) {
    Runtime runtime;
    CancelSignal signal;
    signal.fire();
    TaskTrace trace;
    auto out = run_task(runtime, race_cancel(run_until_cancelled(trace), signal));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, fail(AppError::cancelled()));
    // The signal has to be looked at before the task starts; a race that started both sides first
    // would set this flag.
    EXPECT_FALSE(trace.started);
}

TEST(RaceCancel, FiringFromAPlainThreadCancelsTheRunningTask) {
    Runtime runtime;
    CancelSignal signal;
    TaskTrace trace;
    std::thread firer([&] {
        // Firing before the task runs would repeat the case above and leave `ended` false, so the
        // thread waits for the body to begin.
        trace.running.get_future().wait();
        signal.fire();
    });
    auto out = run_task(runtime, race_cancel(run_until_cancelled(trace), signal));
    firer.join();
    // The outer optional is run_task's deadline, the inner Result is the race's answer.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, fail(AppError::cancelled()));
    EXPECT_TRUE(trace.ended) << "the task was cancelled, not abandoned";
}

TEST(RaceCancel, ATaskThatEndsFirstGivesItsOwnResult) {
    Runtime runtime;
    const struct {
        const char* label;
        Result<int> result;
    } cases[] = {
        {"a value", 42},
        {"a failure", fail(AppError::io("disk full"))},
    };
    for (const auto& c : cases) {
        CancelSignal signal;
        auto out = run_task(runtime, race_cancel(give(c.result), signal));
        ASSERT_TRUE(out.has_value()) << c.label;
        EXPECT_EQ(*out, c.result) << c.label;
        signal.fire();  // nobody waits any more; must be harmless
    }
}

TEST(CancelSignal, OneFiringWakesEveryWaiterAndLaterWaitsEndAtOnce) {
    Runtime runtime;
    CancelSignal signal;
    constexpr int kWaiters = 8;
    std::atomic<int> woken = 0;
    std::atomic<int> waiting = 0;
    std::promise<void> all_woken;
    auto waiter = [&]() -> asio::awaitable<void> {
        // Counted before the wait is registered, so the signal may fire ahead of some waiters;
        // those must end at once through the fired state.
        ++waiting;
        // A wait that ends as not fired adds nothing to the count. The increment is atomic, so
        // exactly one waiter sees 8 and the promise is set once.
        if (co_await signal.wait() && ++woken == kWaiters) all_woken.set_value();
    };
    for (int i = 0; i < kWaiters; ++i) runtime.spawn(waiter());
    while (waiting < kWaiters) std::this_thread::sleep_for(1ms);
    std::thread([&] { signal.fire(); }).join();
    ASSERT_EQ(all_woken.get_future().wait_for(testing::kTaskDeadline), std::future_status::ready);

    auto late = run_task(runtime, signal.wait());
    EXPECT_EQ(late, true);
}

TEST(CancelSignal, WaitersOfADestroyedSignalEndAsNotFired) {
    Runtime runtime;
    auto signal = std::make_unique<CancelSignal>();
    std::promise<bool> outcome;
    std::promise<void> waiting;
    auto waiter = [&]() -> asio::awaitable<void> {
        // Made before `waiting` is set, so the coroutine does not read the pointer again once the
        // test thread may reset it.
        auto wait = signal->wait();
        waiting.set_value();
        outcome.set_value(co_await std::move(wait));
    };
    runtime.spawn(waiter());
    waiting.get_future().wait();
    // The wait may not be registered yet; a short grace keeps the test about destruction.
    std::this_thread::sleep_for(20ms);
    signal.reset();
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(testing::kTaskDeadline), std::future_status::ready);
    EXPECT_FALSE(future.get());
}

TEST(WithTimeout, GivesTheResultOrTheTimeOutError) {
    Runtime runtime;
    const auto timed_out = AppError::network("timed out");

    auto fast = run_task(runtime, with_timeout(give(3), 10s, timed_out));
    EXPECT_EQ(fast, Result<int>(3));

    auto failed = run_task(runtime, with_timeout(give(fail(AppError::io("x"))), 10s, timed_out));
    EXPECT_EQ(failed, Result<int>(fail(AppError::io("x"))));

    TaskTrace trace;
    // The 20ms limit beats the one-hour sleep by far; the 10s limits above leave a task that ends
    // at once plenty of room.
    auto slow = run_task(runtime, with_timeout(run_until_cancelled(trace), 20ms, timed_out));
    EXPECT_EQ(slow, Result<int>(fail(timed_out)));
    EXPECT_TRUE(trace.ended) << "the task was cancelled, not abandoned";
}

TEST(SleepFor, WaitsAtLeastTheDuration) {
    Runtime runtime;
    auto timed = []() -> asio::awaitable<std::chrono::steady_clock::duration> {
        const auto start = std::chrono::steady_clock::now();
        co_await sleep_for(30ms);
        co_return std::chrono::steady_clock::now() - start;
    };
    auto elapsed = run_task(runtime, timed());
    ASSERT_TRUE(elapsed.has_value());
    EXPECT_GE(*elapsed, 30ms);
}

}  // namespace
}  // namespace vorn
