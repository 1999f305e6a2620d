#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/blocking.h"

namespace vorn {

namespace detail {

// Writes one "[runtime] ..." line for an exception that escaped a spawned task.
void report_escaped_exception(std::exception_ptr error) noexcept;

}  // namespace detail

// The asynchronous runtime of the native core: an io_context run by a few worker threads for the
// coroutines, and the blocking pool beside it for work that holds a thread.
class Runtime {
public:
    Runtime();
    explicit Runtime(std::size_t worker_threads);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the workers and joins them; tasks still pending are destroyed without resuming.
    ~Runtime();

    boost::asio::any_io_executor executor() noexcept { return io_.get_executor(); }
    BlockingPool& blocking() noexcept { return *blocking_; }

    // Runs `task` detached on a strand of its own, so that a task and the branches of its races
    // (awaitable operators) never run at the same time. An exception that escapes it is reported
    // on stderr and goes no further.
    template <typename T>
    void spawn(boost::asio::awaitable<T> task) {
        boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task),
                              [](std::exception_ptr error, auto&&...) {
                                  if (error) detail::report_escaped_exception(error);
                              });
    }

private:
    void run_worker() noexcept;

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<BlockingPool> blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace vorn
