#include "runtime/runtime.h"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

namespace vorn {

namespace {

// Coroutines mostly wait on the network; a few threads keep a slow handler from stalling others.
constexpr std::size_t kWorkerThreads = 4;

}  // namespace

namespace detail {

void report_escaped_exception(std::exception_ptr error) noexcept {
    std::string what;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    // One write, so that lines of concurrent reports do not interleave.
    std::fputs(fmt::format("[runtime] task failed: {}\n", what).c_str(), stderr);
}

}  // namespace detail

Runtime::Runtime() : Runtime(kWorkerThreads) {}

Runtime::Runtime(std::size_t worker_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(std::make_unique<BlockingPool>()) {
    workers_.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

Runtime::~Runtime() {
    blocking_->stop();
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    // The pool goes first: its cancelled jobs post their completions to the io_context, which then
    // destroys them together with every other pending handler.
    blocking_.reset();
}

void Runtime::run_worker() noexcept {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (...) {
            // A plain handler (not a coroutine) threw; the worker goes on with the next one.
            detail::report_escaped_exception(std::current_exception());
        }
    }
}

}  // namespace vorn
