#pragma once

#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/app_error.h"

namespace vorn {

namespace detail {

// True when the whole `duration` passed; false when the awaiting coroutine was cancelled first.
boost::asio::awaitable<bool> deadline_passes(std::chrono::steady_clock::duration duration);

}  // namespace detail

// Waits `duration` on the awaiting coroutine's executor; ends early, without an error, when the
// coroutine is cancelled.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// The task's result, or `on_timeout` when `limit` passes first; the task is then cancelled
// through the coroutine's cancellation and awaited until it has stopped.
template <typename T>
boost::asio::awaitable<Result<T>> with_timeout(boost::asio::awaitable<Result<T>> task,
                                               std::chrono::steady_clock::duration limit, AppError on_timeout) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto race = std::move(task) || detail::deadline_passes(limit);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    // The timer lost only to a cancellation of the whole race.
    if (!std::get<1>(outcome)) co_return fail(AppError::cancelled());
    co_return fail(std::move(on_timeout));
}

}  // namespace vorn
