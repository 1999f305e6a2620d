// Install progress: the counters, the event's payload, and the ticker's cadence and smoothed speed
// on a clock that the test moves by hand.

#include <gtest/gtest.h>

#include <deque>

#include "installer/install_progress.h"
#include "runtime/runtime.h"
#include "support/recording_shell.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ProgressCounters, LoweringStopsAtZero) {
    ProgressCounters counters;
    counters.done_bytes = 100;
    counters.lower_done_bytes(30);
    EXPECT_EQ(counters.done_bytes.load(), 70u);
    counters.lower_done_bytes(500);
    EXPECT_EQ(counters.done_bytes.load(), 0u);
}

TEST(InstallProgressEvent, PayloadInDeclarationOrder) {
    const auto payload = write_json(InstallProgress{"p1", "downloading", 1, 2, 3, 4, 5});
    EXPECT_EQ(payload.dump(),
              R"({"profile_id":"p1","phase":"downloading","done_bytes":1,"total_bytes":2,"files_done":3,)"
              R"("files_total":4,"bytes_per_sec":5})");

    testing::RecordingShell shell;
    ProgressCounters counters;
    counters.done_bytes = 10;
    counters.total_bytes = 20;
    counters.files_done = 1;
    counters.files_total = 2;
    emit_install_progress(&shell, "p1", InstallPhase::kExtracting, counters, 0);
    emit_install_progress(nullptr, "p1", InstallPhase::kExtracting, counters, 0);  // no page: nothing happens
    const auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "install://progress");
    EXPECT_EQ(events[0].second["phase"], "extracting");
    EXPECT_EQ(events[0].second["done_bytes"], 10);
    EXPECT_EQ(events[0].second["files_total"], 2);
}

TEST(SpeedMeter, SamplesEveryHalfSecondAndSmooths) {
    const auto t0 = Clock::time_point{} + 1h;
    SpeedMeter meter(t0, 1000);
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t done;
        std::uint64_t speed;
    };
    const Step steps[] = {
        {125ms, 5000, 0},      // too soon for a sample
        {375ms, 9000, 0},      // still too soon
        {500ms, 11000, 20000},  // first sample taken raw: 10000 bytes in 0.5 s
        {1000ms, 21000, 20000},  // 0.3 * 20000 + 0.7 * 20000
        {1500ms, 21000, 14000},  // a stall keeps 70 %
        {2000ms, 21000, 9800},
        {2500ms, 16000, 6860},  // counters lowered by a failed attempt: a rate of 0, not negative
    };
    for (const auto& s : steps) {
        // Truncating the smoothed value may lose one to rounding.
        EXPECT_NEAR(static_cast<double>(meter.observe(t0 + s.at, s.done)), static_cast<double>(s.speed), 1.0)
            << s.at.count();
    }
    // A clock that goes backwards is no sample.
    const auto before = meter.speed();
    EXPECT_EQ(meter.observe(t0, 99999), before);
}

TEST(SpeedMeter, AStallBeforeTheFirstSampleGivesZeroThenARawSample) {
    const auto t0 = Clock::time_point{} + 1h;
    SpeedMeter meter(t0, 0);
    EXPECT_EQ(meter.observe(t0 + 500ms, 0), 0u);
    EXPECT_EQ(meter.observe(t0 + 1000ms, 4000), 8000u);  // the speed was 0, so nothing to smooth with
}

// Each tick moves the clock and the counters by the next scripted step; after the last one the
// ticker waits for its stop.
class ScriptedClock final : public TickerClock {
public:
    struct Step {
        std::chrono::milliseconds advance;
        std::uint64_t done_bytes;
    };

    ScriptedClock(std::shared_ptr<ProgressCounters> counters, std::deque<Step> steps)
        : counters_(std::move(counters)), steps_(std::move(steps)) {}

    Clock::time_point now() override { return now_; }

    boost::asio::awaitable<bool> wait_tick(std::chrono::milliseconds interval, CancelSignal& stop) override {
        intervals.push_back(interval);
        if (steps_.empty()) {
            script_done.fire();
            co_return !co_await stop.wait();
        }
        now_ += steps_.front().advance;
        counters_->done_bytes = steps_.front().done_bytes;
        steps_.pop_front();
        co_return true;
    }

    std::vector<std::chrono::milliseconds> intervals;
    CancelSignal script_done;

private:
    std::shared_ptr<ProgressCounters> counters_;
    std::deque<Step> steps_;
    Clock::time_point now_ = Clock::time_point{} + 1h;
};

boost::asio::awaitable<Result<void>> run_ticker(boost::asio::any_io_executor executor, EventEmitter* app,
                                                std::shared_ptr<ProgressCounters> counters,
                                                std::shared_ptr<ScriptedClock> clock) {
    auto ticker = start_progress_ticker(executor, app, "p1", std::string(InstallPhase::kDownloading), counters, clock);
    co_await clock->script_done.wait();
    co_await stop_progress_ticker(ticker);
    co_return Result<void>{};
}

TEST(ProgressTicker, OneEventPerTickWithTheSmoothedSpeed) {
    Runtime runtime;
    testing::RecordingShell shell;
    auto counters = std::make_shared<ProgressCounters>();
    counters->total_bytes = 100000;
    auto clock = std::make_shared<ScriptedClock>(
        counters, std::deque<ScriptedClock::Step>{{125ms, 1000}, {125ms, 2000}, {125ms, 3000}, {125ms, 4000},
                                                  {125ms, 5000}, {125ms, 6000}, {125ms, 7000}, {130ms, 8000}});
    ASSERT_TRUE(testing::run_task(runtime, run_ticker(runtime.executor(), &shell, counters, clock)));

    const auto events = shell.events();
    std::vector<std::uint64_t> speeds;
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "install://progress");
        EXPECT_EQ(payload["phase"], "downloading");
        EXPECT_EQ(payload["total_bytes"], 100000);
        speeds.push_back(payload["bytes_per_sec"].get<std::uint64_t>());
    }
    // The fourth tick is the first half second: 4000 bytes in it; the eighth takes 4000 more in 0.505 s.
    const std::uint64_t second_sample = static_cast<std::uint64_t>(0.3 * (4000 / 0.505) + 0.7 * 8000);
    EXPECT_EQ(speeds, (std::vector<std::uint64_t>{0, 0, 0, 8000, 8000, 8000, 8000, second_sample}));
    EXPECT_EQ(events.back().second["done_bytes"], 8000);
    // Every wait asks for one interval, and the stop ends the last wait without an event.
    EXPECT_EQ(clock->intervals, std::vector<std::chrono::milliseconds>(9, 125ms));
}

TEST(ProgressTicker, StoppedBeforeItsFirstTickEmitsNothing) {
    Runtime runtime;
    testing::RecordingShell shell;
    auto counters = std::make_shared<ProgressCounters>();
    auto clock = std::make_shared<ScriptedClock>(counters, std::deque<ScriptedClock::Step>{});
    ASSERT_TRUE(testing::run_task(runtime, run_ticker(runtime.executor(), &shell, counters, clock)));
    EXPECT_TRUE(shell.events().empty());
}

boost::asio::awaitable<Result<void>> start_and_stop_at_once(boost::asio::any_io_executor executor, EventEmitter* app) {
    auto ticker = start_progress_ticker(executor, app, "p1", std::string(InstallPhase::kRuntime),
                                        std::make_shared<ProgressCounters>());
    co_await stop_progress_ticker(ticker);
    co_return Result<void>{};
}

TEST(ProgressTicker, TheSteadyClockTickerStopsWhenAsked) {
    Runtime runtime;
    testing::RecordingShell shell;
    // The stop is stored even when the ticker is not yet waiting.
    ASSERT_TRUE(testing::run_task(runtime, start_and_stop_at_once(runtime.executor(), &shell)));
    EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace vorn
