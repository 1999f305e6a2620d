#include "platform/linux/page_process_end.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// A child of this process named as WebKit names its page process, which ends after `lives`.
pid_t start_page_like_child(std::chrono::microseconds lives) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, "WebKitWebProcess");
        ::usleep(static_cast<useconds_t>(lives.count()));
        ::_exit(0);
    }
    return pid;
}

// At a quit the page's processes end and are waited for while the launcher looks at them: one
// taken from the process table between its entry's open and its read must count as ended, not end
// the launcher with it. Many short lives, each read in a tight loop while it is reaped, meet that
// moment; the reaping thread stands in for the main loop's child watch.
TEST(PageProcessEnd, ChildrenReapedWhileTheyAreReadCountAsEnded) {
    constexpr int kChildren = 300;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = start_page_like_child(std::chrono::microseconds(200 + (i % 7) * 50));
        ASSERT_GT(pid, 0);
        std::atomic<bool> reaped{false};
        std::thread reaper([pid, &reaped] {
            ::waitpid(pid, nullptr, 0);
            reaped = true;
        });
        while (!reaped) (void)page_process_children();
        reaper.join();
        EXPECT_TRUE(page_process_children().empty()) << "a reaped child is still listed";
    }

    const pid_t pid = start_page_like_child(50ms);
    ASSERT_GT(pid, 0);
    std::vector<ChildStamp> pages;
    for (auto began = std::chrono::steady_clock::now(); pages.empty() && std::chrono::steady_clock::now() - began < 5s;) {
        pages = page_process_children();
    }
    ASSERT_EQ(pages.size(), 1u) << "the page-like child is not listed";
    EXPECT_EQ(pages.front().pid, pid);
    EXPECT_FALSE(wait_until_ended(pages, 0ms, {})) << "a running child counted as ended";
    std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); });
    EXPECT_TRUE(wait_until_ended(pages, 5s, {}));
    reaper.join();
}

}  // namespace
}  // namespace vorn
