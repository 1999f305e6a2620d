/*
 * Guards one slot with one lock, so a cancel reaches the sign-in holding it or nobody, and a
 * second sign-in is turned away meanwhile.
 */
#include "microsoft/pending_sign_in.h"

#include "runtime/cancel_signal.h"

namespace vorn {

bool PendingSignIn::take(std::shared_ptr<CancelSignal> signal) {
    std::lock_guard guard(lock_);
    if (signal_) return false;
    signal_ = std::move(signal);
    return true;
}

void PendingSignIn::clear(const std::shared_ptr<CancelSignal>& signal) {
    std::lock_guard guard(lock_);
    if (signal_ == signal) signal_.reset();
}

void PendingSignIn::fire() {
    std::lock_guard guard(lock_);
    if (signal_) signal_->fire();
}

}  // namespace vorn
