#pragma once

#include <chrono>
#include <optional>

namespace vorn {

// What the window does when the process that runs its page ends.
enum class PageEndAction {
    Reload,         // load the page again at once
    Ask,            // leave the page ended and let the user choose between loading it again and quitting
    AwaitTheWindow, // leave the page ended until the window is shown
};

// The window's answer to its page's process ending, kept apart from the window so that it can be
// followed without one. A page that ends is loaded again, as browsers do; one that ends again
// soon after it was loaded again is likely to keep ending, so the user is asked rather than
// caught in a loop of reloads behind a window that never answers. A hidden window leaves no one
// stuck and was hidden on purpose (the tray, a game): its page comes back when it is shown, so
// that nothing a new page does at its start brings the window up over what the user is doing.
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // A page that lives at least this long after it was loaded again has recovered: its next end
    // is met with a reload again.
    static constexpr std::chrono::seconds kRecoveredAfter{30};

    // The page's process ended at `now`, while the window was shown or not. A Reload counts as
    // loading the page again at `now`; after Ask or AwaitTheWindow the page stays ended until
    // `reloaded` is called.
    PageEndAction page_ended(Clock::time_point now, bool window_shown);

    // The page was loaded again at `now` by other means: the user's choice, or a window shown while
    // its page had ended.
    void reloaded(Clock::time_point now);

    // Whether the page has ended and was not loaded again since.
    bool ended() const { return ended_; }

private:
    std::optional<Clock::time_point> last_reload_;
    bool ended_ = false;
};

}  // namespace vorn
