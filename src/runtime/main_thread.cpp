/*
 * Tasks pass through one mutex-guarded queue: post appends and wakes waiters, and the driving
 * thread takes them out in batches.
 */
#include "runtime/main_thread.h"

#include <utility>

namespace vorn {

void LoopMainThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    arrived_.notify_all();
}

std::size_t LoopMainThread::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping the queue out lets tasks run unlocked, so a task can itself call post.
        batch.swap(queue_);
    }
    for (auto& task : batch) task();
    return batch.size();
}

bool LoopMainThread::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_pending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // The predicate catches a task posted after run_pending, whose notification found nobody
        // waiting.
        if (!arrived_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
    }
}

}  // namespace vorn
