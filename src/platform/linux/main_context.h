#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace vorn {

// Whether the caller is the thread that runs GLib's default main context right now.
bool on_main_thread();

// Runs `work` on the thread that owns GLib's default main context: at once when the caller is
// that thread while the loop is running, otherwise queued to it.
void invoke_on_main(std::function<void()> work);

// Always queues `work` to the main context, even from the main thread, so that it never runs
// inside the caller's own stack frame.
void queue_on_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its value. None when the main loop did not get to
// it within `patience` (it has ended, or it is itself waiting for the caller).
template <typename T>
std::optional<T> call_on_main(std::function<T()> work, std::chrono::milliseconds patience) {
    if (on_main_thread()) return work();
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    invoke_on_main([answer, work = std::move(work)] { answer->set_value(work()); });
    if (future.wait_for(patience) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace vorn
