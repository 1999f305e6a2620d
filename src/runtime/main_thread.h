#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vorn {

// The thread that owns the window and everything of the toolkit. Work for it is posted from any
// thread and runs there later, in the order posted.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> task) = 0;
};

// A main thread driven by hand, for code paths that need one without a window.
class LoopMainThread final : public MainThread {
public:
    void post(std::function<void()> task) override;

    // Runs the tasks queued so far on the calling thread (not those they post in turn); gives
    // how many ran.
    std::size_t run_pending();

    // Runs tasks as they arrive until `done()` holds; false when `timeout` passed first.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace vorn
