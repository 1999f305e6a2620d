/*
 * Checks that a function handed to a blocking pool reports back to the awaiting coroutine as a
 * Result, whether it returns, fails, throws or is dropped unrun. Most tests drive the coroutine
 * through run_coroutine, whose optional tells whether it ended without an exception, while the
 * Result inside tells how the task went.
 */
#include "runtime/blocking.h"

#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vorn {
namespace {

namespace asio = boost::asio;

// Runs `work` as a coroutine on `io` (on this thread) and gives what it returned.
template <typename T>
std::optional<T> run_coroutine(asio::io_context& io, asio::awaitable<T> work) {
    std::optional<T> out;
    // An escaped exception leaves the optional empty. Capturing by reference works because run()
    // below returns only after this handler has run.
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
        if (!e) out = std::move(value);
    });
    io.run();
    return out;
}

// Checked at compile time; the calls sit in decltype, so no pool is needed.
static_assert(std::is_same_v<decltype(run_blocking(std::declval<BlockingPool&>(), [] { return Result<int>(1); })),
                             asio::awaitable<Result<int>>>,
              "a task that gives a Result is not wrapped twice");

TEST(RunBlocking, GivesTheTaskValue) {
    BlockingPool pool(2);
    asio::io_context io;
    auto out = run_coroutine(io, run_blocking(pool, [] { return std::string("done"); }));
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, "done");
}

TEST(RunBlocking, PassesTheTaskResultThrough) {
    BlockingPool pool(2);
    asio::io_context io;
    auto failed = run_coroutine(io, run_blocking(pool, []() -> Result<int> { return fail(AppError::io("disk full")); }));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, fail(AppError::io("disk full")));

    // The first run() left the context stopped. Without this, the second would return at once and
    // leave the optional empty.
    io.restart();
    auto fine = run_coroutine(io, run_blocking(pool, []() -> Result<void> { return {}; }));
    ASSERT_TRUE(fine.has_value());
    EXPECT_TRUE(fine->has_value());
}

TEST(RunBlocking, AnEscapingExceptionBecomesAnInternalError) {
    BlockingPool pool(2);
    struct Case {
        const char* label;
        std::function<int()> task;
        std::string detail;
    };
    const Case cases[] = {
        {"a standard exception names its text", [] () -> int { throw std::runtime_error("boom"); },
         "background task failed: boom"},
        {"anything else is still caught", [] () -> int { throw 42; }, "background task failed: unknown exception"},
    };
    for (const auto& c : cases) {
        // A fresh context for each case avoids having to restart a stopped one.
        asio::io_context io;
        auto out = run_coroutine(io, run_blocking(pool, c.task));
        ASSERT_TRUE(out.has_value()) << c.label;
        EXPECT_EQ(*out, fail(AppError::internal(c.detail))) << c.label;
    }
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheAwaitersExecutor) {
    BlockingPool pool(2);
    asio::io_context io;
    const auto awaiter_thread = std::this_thread::get_id();
    std::thread::id task_thread;
    std::thread::id resumed_thread;
    bool resumed_in_io = false;

    auto work = [&]() -> asio::awaitable<Result<int>> {
        auto r = co_await run_blocking(pool, [&] {
            // Written on a pool thread and read after the await, which completes only once the
            // task has ended.
            task_thread = std::this_thread::get_id();
            return 7;
        });
        resumed_thread = std::this_thread::get_id();
        resumed_in_io = io.get_executor().running_in_this_thread();
        co_return r;
    };
    auto out = run_coroutine(io, work());

    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, 7);
    EXPECT_NE(task_thread, awaiter_thread);
    EXPECT_EQ(resumed_thread, awaiter_thread);
    EXPECT_TRUE(resumed_in_io);
}

TEST(RunBlocking, ATaskThatNeverRunsIsCancelled) {
    auto pool = std::make_unique<BlockingPool>(1);
    pool->stop();
    asio::io_context io;
    bool ran = false;
    std::optional<Result<int>> out;
    // Spawned by hand because run_coroutine would block in run(): the task can end only when the
    // pool is destroyed further down.
    asio::co_spawn(io, run_blocking(*pool, [&] {
        ran = true;
        return 1;
    }), [&](std::exception_ptr e, Result<int> r) {
        if (!e) out = std::move(r);
    });

    io.poll();  // the coroutine hands its task to the stopped pool and waits
    EXPECT_FALSE(out.has_value());
    // Destroying the pool discards the queued task, and that must wake the awaiter with an error
    // instead of leaving it suspended for good.
    pool.reset();
    io.run();

    EXPECT_FALSE(ran);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, fail(AppError::internal("background task failed: task cancelled")));
}

}  // namespace
}  // namespace vorn
