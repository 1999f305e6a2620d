#include "microsoft/pending_sign_in.h"

#include "runtime/cancel_signal.h"

namespace vorn {

void PendingSignIn::set(std::shared_ptr<CancelSignal> signal) {
    std::lock_guard guard(lock_);
    signal_ = std::move(signal);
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
