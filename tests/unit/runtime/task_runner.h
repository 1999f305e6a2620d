#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.h"

namespace vorn::testing {

// Long enough for any of these tasks on a loaded machine; reaching it means the task hung.
inline constexpr std::chrono::seconds kTaskDeadline{20};

template <typename T>
boost::asio::awaitable<void> deliver_to(boost::asio::awaitable<T> task, std::promise<T> done) {
    done.set_value(co_await std::move(task));
}

// Spawns `task` on the runtime and blocks until it ends; nothing when it did not end in time.
template <typename T>
std::optional<T> run_task(Runtime& runtime, boost::asio::awaitable<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    runtime.spawn(deliver_to(std::move(task), std::move(done)));
    if (future.wait_for(kTaskDeadline) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace vorn::testing
