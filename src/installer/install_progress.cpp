/*
 * Reports an install's progress to the page while the work itself runs elsewhere. A started ticker
 * is a coroutine that, on each tick, reads the shared atomic counters, passes the byte count
 * through a speed meter and emits one event. Two signals tie it to its owner: one asks it to stop,
 * the other fires once the coroutine has ended. An owner about to send a closing event must first
 * await the stop, or a late tick could follow that event.
 */
#include "installer/install_progress.h"

#include <exception>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kTickInterval{125};
// Shorter samples would make the speed jump with every chunk.
constexpr double kMinSampleSeconds = 0.5;
// The two weights add up to 1, so a steady rate is reported unchanged.
constexpr double kNewSampleWeight = 0.3;
constexpr double kOldSpeedWeight = 0.7;
// The largest double below 2^64: above it the speed is reported as the largest 64-bit value.
constexpr double kMaxSpeed = 1.844674407370955e19;

std::uint64_t speed_from_rate(double rate) {
    // Written as a negation so that NaN also gives 0; converting NaN to an integer would be
    // undefined.
    if (!(rate > 0)) return 0;
    if (rate > kMaxSpeed) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

class SteadyTickerClock final : public TickerClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

    asio::awaitable<bool> wait_tick(std::chrono::milliseconds interval, CancelSignal& stop) override {
        using namespace asio::experimental::awaitable_operators;
        if (stop.fired()) co_return false;
        asio::steady_timer timer(co_await asio::this_coro::executor, interval);
        // Whichever finishes first cancels the other, so a stop does not wait out the interval;
        // index 0 is the timer.
        auto race = timer.async_wait(asio::use_awaitable) || stop.wait();
        auto outcome = co_await std::move(race);
        co_return outcome.index() == 0;
    }
};

}  // namespace

void ProgressCounters::lower_done_bytes(std::uint64_t bytes) {
    auto current = done_bytes.load();
    // A failed exchange reloads `current`, so the clamped result is worked out again from the new
    // value. Taking 150 from 100 stores 0, where a plain unsigned subtraction would wrap.
    while (!done_bytes.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
    }
}

void emit_install_progress(EventEmitter* app, std::string_view profile_id, std::string_view phase,
                           const ProgressCounters& counters, std::uint64_t bytes_per_sec) {
    if (app == nullptr) return;
    InstallProgress progress;
    progress.profile_id = std::string(profile_id);
    progress.phase = std::string(phase);
    progress.done_bytes = counters.done_bytes.load();
    progress.total_bytes = counters.total_bytes.load();
    progress.files_done = counters.files_done.load();
    progress.files_total = counters.files_total.load();
    progress.bytes_per_sec = bytes_per_sec;
    try {
        app->emit(kInstallProgressEvent, write_json(progress));
    } catch (const std::exception&) {
        // Progress is informative only; the install goes on without it.
    }
}

std::uint64_t SpeedMeter::observe(TimePoint now, std::uint64_t done_bytes) {
    const double elapsed = now > last_sample_ ? std::chrono::duration<double>(now - last_sample_).count() : 0.0;
    // The sample base stays put here, so bytes from short ticks add up until half a second has
    // passed.
    if (elapsed < kMinSampleSeconds) return speed_;
    // The count can fall when a failed attempt is taken back; that counts as no transfer instead
    // of wrapping.
    double rate = static_cast<double>(done_bytes > last_done_ ? done_bytes - last_done_ : 0) / elapsed;
    // With no speed yet, the sample is taken whole. After 1000, a sample of 2000 gives 0.3 * 2000
    // + 0.7 * 1000 = 1300.
    if (speed_ != 0) rate = kNewSampleWeight * rate + kOldSpeedWeight * static_cast<double>(speed_);
    speed_ = speed_from_rate(rate);
    last_sample_ = now;
    last_done_ = done_bytes;
    return speed_;
}

std::shared_ptr<TickerClock> steady_ticker_clock() { return std::make_shared<SteadyTickerClock>(); }

asio::awaitable<void> install_progress_task(EventEmitter* app, std::string profile_id, std::string phase,
                                            std::shared_ptr<ProgressCounters> counters,
                                            std::shared_ptr<CancelSignal> stop, std::shared_ptr<TickerClock> clock) {
    // Starting from the present count keeps bytes counted earlier out of this phase's speed.
    SpeedMeter meter(clock->now(), counters->done_bytes.load());
    // Ticks never catch up: each wait starts when the previous tick is done.
    while (co_await clock->wait_tick(kTickInterval, *stop)) {
        const auto speed = meter.observe(clock->now(), counters->done_bytes.load());
        emit_install_progress(app, profile_id, phase, *counters, speed);
    }
}

ProgressTicker start_progress_ticker(asio::any_io_executor executor, EventEmitter* app, std::string profile_id,
                                     std::string phase, std::shared_ptr<ProgressCounters> counters,
                                     std::shared_ptr<TickerClock> clock) {
    ProgressTicker ticker{std::make_shared<CancelSignal>(), std::make_shared<CancelSignal>()};
    // The completion handler runs even when the task throws, so a caller waiting on `ended` is
    // still released. `app` is held as a plain pointer and must outlive the ticker.
    asio::co_spawn(asio::make_strand(executor),
                   install_progress_task(app, std::move(profile_id), std::move(phase), std::move(counters),
                                         ticker.stop, std::move(clock)),
                   [ended = ticker.ended](std::exception_ptr) { ended->fire(); });
    return ticker;
}

asio::awaitable<void> stop_progress_ticker(ProgressTicker ticker) {
    // A tick already under way still emits its event; the loop ends at its next wait.
    ticker.stop->fire();
    co_await ticker.ended->wait();
}

}  // namespace vorn
