#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_error.h"

namespace vorn {

// The pool for work that blocks a thread (hashing, unpacking, copying, large writes), kept apart
// from the threads that run the coroutines so that a large file never stalls other commands.
class BlockingPool {
public:
    using Executor = boost::asio::thread_pool::executor_type;

    // max(kMinBlockingThreads, the number of hardware threads).
    static std::size_t default_thread_count();

    BlockingPool();
    explicit BlockingPool(std::size_t threads);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Waits for running tasks; queued tasks never run and their awaiters get "task cancelled".
    ~BlockingPool() = default;

    Executor executor() noexcept { return pool_.get_executor(); }

    // Stops starting tasks. Tasks already running finish; the others are cancelled when the pool
    // is destroyed, so destroy it before the io_context of any coroutine still awaiting it.
    void stop() { pool_.stop(); }

private:
    boost::asio::thread_pool pool_;
};

namespace detail {

template <typename R>
struct FlattenResult {
    using type = R;
};
template <typename T>
struct FlattenResult<Result<T>> {
    using type = T;
};

inline constexpr const char* kCancelledTaskDescription = "task cancelled";
inline constexpr const char* kUnknownFailureDescription = "unknown exception";

// Runs on a pool thread and hands the outcome to the awaiting coroutine on the coroutine's own
// executor. A job destroyed without running (the pool stopped first) still completes its awaiter,
// since a completion handler that is never called would silently drop the coroutine.
template <typename Handler, typename Task, typename Value>
class BlockingJob {
public:
    using Outcome = Result<Value>;
    using Executor = boost::asio::associated_executor_t<Handler>;

    BlockingJob(Handler handler, Task task)
        : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
          handler_(std::move(handler)),
          task_(std::move(task)) {}

    BlockingJob(BlockingJob&& other) noexcept
        : work_(std::move(other.work_)),
          handler_(std::exchange(other.handler_, std::nullopt)),
          task_(std::move(other.task_)) {}
    BlockingJob(const BlockingJob&) = delete;
    BlockingJob& operator=(const BlockingJob&) = delete;
    BlockingJob& operator=(BlockingJob&&) = delete;

    // Posted rather than dispatched: the pool may be destroyed on a thread that runs the
    // awaiter's io_context, and the coroutine must not resume inside this destructor.
    ~BlockingJob() {
        if (handler_) boost::asio::post(work_.get_executor(), take_completion(fail(error_from_join(kCancelledTaskDescription))));
        work_.reset();
    }

    void operator()() {
        boost::asio::dispatch(work_.get_executor(), take_completion(run()));
        // Released only after the completion is queued, so the awaiter's io_context never runs
        // out of work in between.
        work_.reset();
    }

private:
    struct Completion {
        Handler handler;
        Outcome outcome;
        void operator()() { std::move(handler)(std::move(outcome)); }
    };

    Completion take_completion(Outcome outcome) {
        Completion completion{std::move(*handler_), std::move(outcome)};
        handler_.reset();
        return completion;
    }

    Outcome run() {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Task&>>) {
                std::invoke(task_);
                return Outcome{};
            } else {
                return Outcome(std::invoke(task_));
            }
        } catch (const std::exception& e) {
            return fail(error_from_join(e.what()));
        } catch (...) {
            return fail(error_from_join(kUnknownFailureDescription));
        }
    }

    boost::asio::executor_work_guard<Executor> work_;
    std::optional<Handler> handler_;
    Task task_;
};

}  // namespace detail

// What `run_blocking` gives for a task returning R: R itself, or T when R is Result<T>.
template <typename F>
using BlockingValue = typename detail::FlattenResult<std::invoke_result_t<F&>>::type;

// Runs `task` on the pool and resumes the awaiting coroutine on its own executor with the task's
// value. An exception escaping the task, or the task never running, gives `error_from_join`.
template <typename F>
boost::asio::awaitable<Result<BlockingValue<F>>> run_blocking(BlockingPool& pool, F task) {
    using Value = BlockingValue<F>;
    auto initiate = [&pool]<typename Handler>(Handler&& handler, F&& task) {
        using Job = detail::BlockingJob<std::decay_t<Handler>, F, Value>;
        boost::asio::post(pool.executor(), Job(std::forward<Handler>(handler), std::move(task)));
    };
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result<Value>)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(task));
}

}  // namespace vorn
