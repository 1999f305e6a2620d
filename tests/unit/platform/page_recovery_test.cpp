/*
 * Checks what is to be done when the page's process ends: reload it, ask the user, or wait until
 * the window is back. PageRecovery is given the time of each event as an argument, so the tests
 * play minutes of events without waiting. It remembers the last reload and whether the page is
 * still ended; page_ended() decides from these and from the window being on screen.
 * question_shows() then tells whether the question may be seen now.
 */
#include "platform/linux/page_recovery.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace vorn {

// Lets gtest print names instead of raw bytes when a comparison fails. It has to stay outside the
// unnamed namespace below: gtest finds it through the namespace of its argument, and that lookup
// does not reach into an unnamed one.
void PrintTo(PageEndAction action, std::ostream* out) {
    // Without a default, compilers can warn when a new action is added and not named here.
    switch (action) {
        case PageEndAction::Reload:
            *out << "Reload";
            return;
        case PageEndAction::Ask:
            *out << "Ask";
            return;
        case PageEndAction::AwaitTheWindow:
            *out << "AwaitTheWindow";
            return;
    }
}

namespace {

using namespace std::chrono_literals;
using Clock = PageRecovery::Clock;

// One thing that happens to the page, `at` after the launcher started.
struct Step {
    // Ended is an end with the window on screen, EndedHidden one without. Reloaded is a reload by
    // the user; the automatic ones follow from page_ended() and are not listed as steps.
    enum Kind { Ended, EndedHidden, Reloaded } kind;
    Clock::duration at;
};

TEST(PageRecovery, ReloadsAPageThatEndedUnlessItEndedSoonAfterItsLastReload) {
    // The two values lie on either side of the limit: one second less still counts as soon, while
    // exactly kRecoveredAfter already counts as recovered.
    constexpr auto kSoon = PageRecovery::kRecoveredAfter - 1s;
    constexpr auto kLater = PageRecovery::kRecoveredAfter;
    struct Case {
        const char* label;
        std::vector<Step> steps;
        // What each end asks for, in order, and whether the page is left ended at the close.
        std::vector<PageEndAction> actions;
        bool left_ended;
    };
    // In the case about the last reload, the page ends at 60 s and 61 s, is reloaded by the user
    // at 80 s and ends again at 100 s. Only the 20 s since that reload count, so it asks. In the
    // case with three reloads, each end is measured from the reload before it, not from the first.
    const Case cases[] = {
        {"the first end reloads, however early", {{Step::Ended, 1s}}, {PageEndAction::Reload}, false},
        {"an end soon after the automatic reload asks",
         {{Step::Ended, 10min}, {Step::Ended, 10min + kSoon}},
         {PageEndAction::Reload, PageEndAction::Ask},
         true},
        {"a page that lived long enough after its reload is reloaded again",
         {{Step::Ended, 10min}, {Step::Ended, 10min + kLater}, {Step::Ended, 10min + 2 * kLater}},
         {PageEndAction::Reload, PageEndAction::Reload, PageEndAction::Reload},
         false},
        {"the user's reload is a reload too: an end soon after it asks again",
         {{Step::Ended, 1min}, {Step::Ended, 1min + 1s}, {Step::Reloaded, 5min}, {Step::Ended, 5min + kSoon}},
         {PageEndAction::Reload, PageEndAction::Ask, PageEndAction::Ask},
         true},
        {"a page that lived long enough after the user's reload is reloaded",
         {{Step::Ended, 1min}, {Step::Ended, 1min + 1s}, {Step::Reloaded, 5min}, {Step::Ended, 5min + kLater}},
         {PageEndAction::Reload, PageEndAction::Ask, PageEndAction::Reload},
         false},
        {"the time counts from the last reload, not from the first end",
         {{Step::Ended, 1min}, {Step::Ended, 1min + 1s}, {Step::Reloaded, 1min + 20s}, {Step::Ended, 1min + 40s}},
         {PageEndAction::Reload, PageEndAction::Ask, PageEndAction::Ask},
         true},
        {"a reload leaves the page live", {{Step::Ended, 1min}, {Step::Ended, 1min + 1s}, {Step::Reloaded, 2min}},
         {PageEndAction::Reload, PageEndAction::Ask},
         false},
        {"a first end behind a hidden window reloads at once too", {{Step::EndedHidden, 10min}},
         {PageEndAction::Reload},
         false},
        {"an end behind a hidden window soon after a reload waits for the window, asking nothing yet",
         {{Step::Ended, 1min}, {Step::EndedHidden, 1min + 1s}},
         {PageEndAction::Reload, PageEndAction::AwaitTheWindow},
         true},
        {"the reload behind a hidden window counts: an end soon after it waits for the window",
         {{Step::EndedHidden, 1min}, {Step::EndedHidden, 1min + kSoon}},
         {PageEndAction::Reload, PageEndAction::AwaitTheWindow},
         true},
        {"a page that lived long enough after a reload behind a hidden window is reloaded again",
         {{Step::EndedHidden, 1min}, {Step::EndedHidden, 1min + kLater}, {Step::Ended, 1min + 2 * kLater}},
         {PageEndAction::Reload, PageEndAction::Reload, PageEndAction::Reload},
         false},
        {"the user's reload after the window came back counts: an end soon after it asks",
         {{Step::Ended, 1min}, {Step::EndedHidden, 1min + 1s}, {Step::Reloaded, 5min}, {Step::Ended, 5min + kSoon}},
         {PageEndAction::Reload, PageEndAction::AwaitTheWindow, PageEndAction::Ask},
         true},
    };
    // Any starting point will do, since only the distances between the steps matter.
    const Clock::time_point start{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new object for each case, because an earlier reload would change what the next end
        // asks for.
        PageRecovery recovery;
        std::vector<PageEndAction> actions;
        for (const auto& step : c.steps) {
            if (step.kind != Step::Reloaded) {
                // When the answer is Reload, the object itself takes this moment as the time of a
                // reload. The test does not call reloaded() for it, and the next end is still
                // judged against it.
                actions.push_back(recovery.page_ended(start + step.at, step.kind == Step::Ended));
            } else {
                recovery.reloaded(start + step.at);
            }
        }
        EXPECT_EQ(actions, c.actions);
        // The page counts as ended after Ask and AwaitTheWindow, and as live after Reload or a
        // call to reloaded().
        EXPECT_EQ(recovery.ended(), c.left_ended);
    }
}

// The question about a page that keeps ending never stands alone: it shows only while its window
// is on screen, and goes and comes back with it.
TEST(PageRecovery, TheQuestionShowsOnlyWithItsWindowOnScreen) {
    struct Case {
        const char* label;
        std::vector<Step> steps;
        bool on_screen;  // the window, shown and not minimised
        bool shows;
    };
    // The same steps appear with the window on screen and off it. After an end behind a hidden
    // window, no further call is needed for the question to show: passing true for the window is
    // enough.
    const Case cases[] = {
        {"a page ended again soon, its window on screen", {{Step::Ended, 1min}, {Step::Ended, 1min + 1s}}, true, true},
        {"the same, its window hidden or minimised (for a game)", {{Step::Ended, 1min}, {Step::Ended, 1min + 1s}}, false,
         false},
        {"ended again behind a hidden window: asked once it is back",
         {{Step::Ended, 1min}, {Step::EndedHidden, 1min + 1s}}, true, true},
        {"ended again behind a hidden window: nothing while it is away",
         {{Step::Ended, 1min}, {Step::EndedHidden, 1min + 1s}}, false, false},
        {"a page loaded again at once asks nothing", {{Step::EndedHidden, 1min}}, true, false},
        {"the user's reload ends the question",
         {{Step::Ended, 1min}, {Step::Ended, 1min + 1s}, {Step::Reloaded, 1min + 5s}}, true, false},
    };
    const Clock::time_point start{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PageRecovery recovery;
        for (const auto& step : c.steps) {
            // The actions are dropped here, since the test before this one checks them; these
            // steps only bring the object into its state.
            if (step.kind != Step::Reloaded) {
                (void)recovery.page_ended(start + step.at, step.kind == Step::Ended);
            } else {
                recovery.reloaded(start + step.at);
            }
        }
        // The state of the window is passed in at the moment of asking, so the answer can change
        // without another event on the page.
        EXPECT_EQ(recovery.question_shows(c.on_screen), c.shows);
    }
}

}  // namespace
}  // namespace vorn
