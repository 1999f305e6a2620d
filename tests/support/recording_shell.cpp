/*
 * Records events and restarts under one lock and wakes waiting tests after each change.
 */
#include "support/recording_shell.h"

namespace vorn::testing {

void RecordingShell::restart() {
    std::lock_guard guard(lock_);
    ++restarts_;
    changed_.notify_all();
}

void RecordingShell::emit(std::string_view event, const OrderedJson& payload) {
    // The hook runs before the lock is taken, so it may call events(), which does not yet hold
    // this event.
    if (on_emit) on_emit(event, payload);
    std::lock_guard guard(lock_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
}

int RecordingShell::restarts() const {
    std::lock_guard guard(lock_);
    return restarts_;
}

std::vector<std::pair<std::string, OrderedJson>> RecordingShell::events() const {
    std::lock_guard guard(lock_);
    return events_;
}

bool RecordingShell::wait_until(
    const std::function<bool(const std::vector<std::pair<std::string, OrderedJson>>&, int restarts)>& done,
    std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // The predicate runs with lock_ held, so it must use its arguments and not call events() or
    // restarts().
    return changed_.wait_for(guard, timeout, [&] { return done(events_, restarts_); });
}

}  // namespace vorn::testing
