#pragma once

#include <memory>
#include <mutex>

namespace vorn {

class CancelSignal;

// The cancel signal of the browser sign-in that waits for its redirect, if any. The lock is held
// only to set, empty or fire the slot, never across a wait.
class PendingSignIn {
public:
    // Holds `signal` when the slot is empty; false while another sign-in holds it, which then stays
    // the one a cancel from the page reaches.
    bool take(std::shared_ptr<CancelSignal> signal);

    // Empties the slot only while it still holds `signal`: a sign-in that never took the slot must
    // not make the one holding it impossible to cancel.
    void clear(const std::shared_ptr<CancelSignal>& signal);

    // Fires the held signal once; nothing happens when the slot is empty.
    void fire();

private:
    std::mutex lock_;
    std::shared_ptr<CancelSignal> signal_;
};

}  // namespace vorn
