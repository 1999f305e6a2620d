/*
 * Posts tasks to a LoopMainThread and drains it from the test's own thread, which thereby acts as
 * the loop thread. The tests cover order across posting threads, tasks that post more tasks, and
 * giving up after a time limit.
 */
#include "runtime/main_thread.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(LoopMainThread, RunsTasksFromAnyThreadOnTheLoopThreadInPostOrder) {
    constexpr int kPosters = 4;
    constexpr int kTasksEach = 100;
    LoopMainThread main;
    std::vector<std::pair<int, int>> ran;  // touched by the loop thread only
    bool all_on_loop_thread = true;
    const auto loop_thread = std::this_thread::get_id();

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kTasksEach; ++i) {
                main.post([&, p, i] {
                    all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
                    ran.emplace_back(p, i);
                });
            }
        });
    }
    // The condition reads `ran` without a lock, which works because it is evaluated on the thread
    // that runs the tasks.
    const bool finished = main.run_until([&] { return ran.size() == kPosters * kTasksEach; }, 10s);
    // Joined before any ASSERT can return, since destroying a joinable std::thread terminates the
    // process.
    for (auto& poster : posters) poster.join();

    ASSERT_TRUE(finished);
    EXPECT_TRUE(all_on_loop_thread);
    std::vector<int> next(kPosters, 0);
    // Order is checked per poster: (0,0), (1,0), (0,1) passes, but (0,1) ahead of (0,0) fails.
    for (const auto& [p, i] : ran) EXPECT_EQ(i, next[p]++) << "poster " << p;
}

TEST(LoopMainThread, RunPendingLeavesWhatTheTasksPostForTheNextRound) {
    LoopMainThread main;
    int depth = 0;
    main.post([&] {
        ++depth;
        // Posted while a round is running, so it must wait for the next one; otherwise a task that
        // keeps posting itself could hold run_pending forever.
        main.post([&] { ++depth; });
    });
    EXPECT_EQ(main.run_pending(), 1u);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(main.run_pending(), 1u);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(main.run_pending(), 0u);
}

TEST(LoopMainThread, RunUntilGivesUpAfterTheTimeout) {
    LoopMainThread main;
    EXPECT_FALSE(main.run_until([] { return false; }, 20ms));
}

}  // namespace
}  // namespace vorn
