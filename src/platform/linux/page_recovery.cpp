#include "platform/linux/page_recovery.h"

namespace vorn {

PageEndAction PageRecovery::page_ended(Clock::time_point now, bool window_shown) {
    if (!window_shown) {
        ended_ = true;
        return PageEndAction::AwaitTheWindow;
    }
    if (last_reload_ && now - *last_reload_ < kRecoveredAfter) {
        ended_ = true;
        return PageEndAction::Ask;
    }
    reloaded(now);
    return PageEndAction::Reload;
}

void PageRecovery::reloaded(Clock::time_point now) {
    last_reload_ = now;
    ended_ = false;
}

}  // namespace vorn
