#pragma once

#include <memory>
#include <mutex>

namespace vorn {

class CancelSignal;

// The cancel signal of the browser sign-in that waits for its redirect, if any. The lock is held
// only to set, empty or fire the slot, never across a wait.
class PendingSignIn {
public:
    // Replaces whatever the slot held: a cancel from the page then reaches only this sign-in.
    void set(std::shared_ptr<CancelSignal> signal);

    // Empties the slot only while it still holds `signal`, so that a sign-in ending never makes a
    // later one, which replaced it in the slot, impossible to cancel.
    void clear(const std::shared_ptr<CancelSignal>& signal);

    // Fires the held signal once; nothing happens when the slot is empty.
    void fire();

private:
    std::mutex lock_;
    std::shared_ptr<CancelSignal> signal_;
};

}  // namespace vorn
