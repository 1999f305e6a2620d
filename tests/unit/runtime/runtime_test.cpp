/*
 * Exercises a Runtime from outside: where spawned tasks and blocking jobs run, what happens to
 * exceptions that escape them, and what destroying the runtime does to unfinished work. Results
 * come back through promises and atomics, as the tasks run on other threads. Escaped exceptions
 * are observed through the process's stderr, which StderrToFile redirects to a file and restores
 * afterwards.
 */
#include "runtime/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "runtime/timeout.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// Sends this process's stderr to a file for the object's lifetime, so that a test can wait for a
// line that another thread writes.
class StderrToFile {
public:
    // The flush sends text buffered earlier to the real stderr, before the descriptor starts to
    // point at the file.
    StderrToFile() : path_(dir_.path() / "stderr.txt") {
        std::fflush(stderr);
        // Keeps a second descriptor for the original stderr, which the destructor puts back.
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() {
        // Flushes while the descriptor still points at the file, so captured text does not leak
        // into the restored stderr.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

    std::string text() const {
        // Opens the file anew on each call and so sees what has been written since the last one.
        std::ifstream in(path_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The text once it has `lines` newlines, or whatever is there after the deadline.
    std::string wait_for_lines(std::size_t lines) const {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        std::string out;
        while (std::chrono::steady_clock::now() < until) {
            out = text();
            // Counts newlines, so a line that is still being written does not end the wait.
            if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(5ms);
        }
        return out;
    }

private:
    // Must stay above `path_`, whose initialiser uses it; members are built in declaration order.
    testing::TempDir dir_;
    std::filesystem::path path_;
    int saved_ = -1;
};

// Flags its own destruction: shows that a coroutine frame holding it was destroyed.
struct FrameGuard {
    // Not owned; the flag must outlive the coroutine frame that holds the guard.
    std::atomic<bool>* destroyed;
    ~FrameGuard() { destroyed->store(true); }
};

TEST(Runtime, RunsSpawnedTasksOnItsWorkersAndItsBlockingPool) {
    Runtime runtime;
    std::promise<std::pair<std::thread::id, std::thread::id>> done;
    auto task = [&]() -> asio::awaitable<void> {
        const auto worker = std::this_thread::get_id();
        auto blocking = co_await run_blocking(runtime.blocking(), [] { return std::this_thread::get_id(); });
        done.set_value({worker, blocking.value()});
    };
    runtime.spawn(task());
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    const auto [worker, blocking] = future.get();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_NE(blocking, worker);
}

TEST(Runtime, ReportsWhatEscapesATaskOrAHandlerAndKeepsRunning) {
    // Declared before the runtime and so destroyed after it: stderr is restored once the runtime
    // is gone.
    StderrToFile captured;
    Runtime runtime;
    auto failing = []() -> asio::awaitable<int> {
        throw std::runtime_error("boom");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself, on the test thread, before spawn is entered.
        co_return 1;
    };
    runtime.spawn(failing());
    asio::post(runtime.executor(), [] { throw std::logic_error("bad handler"); });
    // The two reports may come in either order, so each is searched for in the whole text.
    const auto text = captured.wait_for_lines(2);
    EXPECT_NE(text.find("[runtime] task failed: boom\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[runtime] task failed: bad handler\n"), std::string::npos) << text;

    std::promise<void> later;
    auto next = [&]() -> asio::awaitable<void> {
        later.set_value();
        co_return;
    };
    runtime.spawn(next());
    EXPECT_EQ(later.get_future().wait_for(kDeadline), std::future_status::ready);
}

TEST(Runtime, DestructionEndsPendingTasksWithoutResumingThem) {
    std::atomic<bool> sleeper_destroyed = false;
    std::atomic<bool> sleeper_resumed = false;
    std::atomic<bool> blocked_destroyed = false;
    std::promise<void> blocking_started;
    // The coroutines' lambdas outlive the runtime that destroys their frames.
    auto sleeper = [&]() -> asio::awaitable<void> {
        FrameGuard guard{&sleeper_destroyed};
        co_await sleep_for(1h);
        sleeper_resumed = true;
    };
    auto blocked = [&](BlockingPool& pool) -> asio::awaitable<void> {
        FrameGuard guard{&blocked_destroyed};
        auto job = [&] {
            blocking_started.set_value();
            // Keeps the job busy for a while after it reports its start, so that the runtime's
            // destruction begins during a blocking call.
            std::this_thread::sleep_for(50ms);
        };
        co_await run_blocking(pool, job);
    };
    {
        Runtime runtime;
        runtime.spawn(sleeper());
        runtime.spawn(blocked(runtime.blocking()));
        ASSERT_EQ(blocking_started.get_future().wait_for(kDeadline), std::future_status::ready);
    }
    // Read after the runtime's scope has closed: its destructor must have destroyed the frames by
    // the time it returns.
    EXPECT_TRUE(sleeper_destroyed);
    EXPECT_FALSE(sleeper_resumed);
    EXPECT_TRUE(blocked_destroyed);
}

}  // namespace
}  // namespace vorn
