/*
 * Keeps the waiters of a one-shot signal and completes each with true on firing or false when the
 * signal ends. Taking a waiter off the list, done under the mutex, gives the sole right to
 * complete it, so firing, cancellation and destruction cannot complete it twice.
 */
#include "runtime/cancel_signal.h"

#include <algorithm>

namespace vorn {

namespace detail {

bool CancelState::add(std::shared_ptr<CancelWaiter> waiter) {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the insertion, so no waiter is listed after firing has emptied
    // the list.
    if (fired_) return false;
    waiters_.push_back(std::move(waiter));
    return true;
}

bool CancelState::remove(const CancelWaiter* waiter) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [waiter](const auto& w) { return w.get() == waiter; });
    if (it == waiters_.end()) return false;
    waiters_.erase(it);
    return true;
}

std::vector<std::shared_ptr<CancelWaiter>> CancelState::fire() {
    std::lock_guard lock(mutex_);
    if (fired_) return {};
    fired_ = true;
    return std::exchange(waiters_, {});
}

std::vector<std::shared_ptr<CancelWaiter>> CancelState::take_all() {
    std::lock_guard lock(mutex_);
    // `fired_` stays untouched: ending the signal is not firing it.
    return std::exchange(waiters_, {});
}

bool CancelState::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

}  // namespace detail

CancelSignal::CancelSignal() : state_(std::make_shared<detail::CancelState>()) {}

CancelSignal::~CancelSignal() {
    for (auto& waiter : state_->take_all()) waiter->complete(false);
}

void CancelSignal::fire() {
    // Completed outside the lock: a completion may lead straight to another waiter's removal.
    for (auto& waiter : state_->fire()) waiter->complete(true);
}

bool CancelSignal::fired() const { return state_->fired(); }

}  // namespace vorn
