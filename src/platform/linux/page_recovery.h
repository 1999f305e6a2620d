#pragma once

#include <chrono>
#include <optional>

namespace vorn {

// What the window does when the process that runs its page ends.
enum class PageEndAction {
    Reload,          // load the page again at once
    Ask,             // leave the page ended and let the user choose between loading it again and quitting
    AwaitTheWindow,  // leave the page ended and ask once the window is back on screen
};

// The window's answer to its page's process ending, kept apart from the window so that it can be
// followed without one. A page that ends is loaded again at once, as browsers do, even behind a
// hidden window: the page loaded again never shows the window by itself, and a game that ends
// meanwhile finds a page to tell. One that ends again soon after it was loaded again is likely to
// keep ending, so the user is asked rather than caught in a loop of reloads behind a window that
// never answers. The question goes with its window: put away with it (the tray, a game) and back
// with it, never alone over the desktop or the game.
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // A page that lives at least this long after it was loaded again has recovered: its next end
    // is met with a reload again.
    static constexpr std::chrono::seconds kRecoveredAfter{30};

    // The page's process ended at `now`, while the window was on screen (shown and not minimised)
    // or not. A Reload counts as loading the page again at `now`; after Ask or AwaitTheWindow the
    // page stays ended until `reloaded` is called.
    PageEndAction page_ended(Clock::time_point now, bool window_on_screen);

    // The page was loaded again at `now` by the user's choice.
    void reloaded(Clock::time_point now);

    // Whether the page has ended and was not loaded again since.
    bool ended() const { return ended_; }

    // Whether the question about the ended page shows, the window being on screen or not.
    bool question_shows(bool window_on_screen) const { return ended_ && window_on_screen; }

private:
    std::optional<Clock::time_point> last_reload_;
    bool ended_ = false;
};

}  // namespace vorn
