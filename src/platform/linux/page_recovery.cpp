/*
 * Decides whether an ended page is loaded again or left ended, from the time of the last reload.
 */
#include "platform/linux/page_recovery.h"

namespace vorn {

PageEndAction PageRecovery::page_ended(Clock::time_point now, bool window_on_screen) {
    // A first end has no earlier reload and so reloads; after a reload at 0 s, an end at 29 s does
    // not, one at 30 s does.
    if (last_reload_ && now - *last_reload_ < kRecoveredAfter) {
        ended_ = true;
        return window_on_screen ? PageEndAction::Ask : PageEndAction::AwaitTheWindow;
    }
    reloaded(now);
    return PageEndAction::Reload;
}

void PageRecovery::reloaded(Clock::time_point now) {
    last_reload_ = now;
    ended_ = false;
}

}  // namespace vorn
