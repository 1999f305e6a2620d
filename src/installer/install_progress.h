#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/events.h"
#include "json/json_record.h"
#include "runtime/cancel_signal.h"

namespace vorn {

// The phases an install reports; the last three end it.
namespace InstallPhase {
inline constexpr std::string_view kManifest = "manifest";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kExtracting = "extracting";
inline constexpr std::string_view kRuntime = "runtime";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace InstallPhase

inline constexpr std::string_view kInstallProgressEvent = "install://progress";

// What an install has moved so far, shared by the install, its download passes and its tickers.
// Each counter is atomic on its own; readers never see the four as one snapshot.
struct ProgressCounters {
    std::atomic<std::uint64_t> done_bytes{0};
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> files_total{0};

    // Takes back what a failed attempt had counted; never goes below zero, even when the attempt
    // counted more than is left (a resume offset that the server then ignored).
    void lower_done_bytes(std::uint64_t bytes);
};

// The payload of "install://progress".
struct InstallProgress {
    std::string profile_id;
    std::string phase;
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_per_sec = 0;
};

template <>
struct JsonRecord<InstallProgress> {
    static constexpr std::string_view name = "InstallProgress";
    static constexpr auto fields = std::make_tuple(
        required("profile_id", &InstallProgress::profile_id), required("phase", &InstallProgress::phase),
        required("done_bytes", &InstallProgress::done_bytes), required("total_bytes", &InstallProgress::total_bytes),
        required("files_done", &InstallProgress::files_done), required("files_total", &InstallProgress::files_total),
        required("bytes_per_sec", &InstallProgress::bytes_per_sec));
};

// Sends one progress event with the counters as they are now; an event that cannot be sent is
// dropped. `app` may be null (no page).
void emit_install_progress(EventEmitter* app, std::string_view profile_id, std::string_view phase,
                           const ProgressCounters& counters, std::uint64_t bytes_per_sec);

// The transfer speed a ticker reports: sampled at most every half second and smoothed, so that a
// stall lowers it by 30 % per sample rather than dropping it to zero at once.
class SpeedMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    SpeedMeter(TimePoint start, std::uint64_t done_bytes) : last_sample_(start), last_done_(done_bytes) {}

    // The speed after looking at the counters at `now`.
    std::uint64_t observe(TimePoint now, std::uint64_t done_bytes);
    std::uint64_t speed() const { return speed_; }

private:
    TimePoint last_sample_;
    std::uint64_t last_done_;
    std::uint64_t speed_ = 0;
};

// Time as a ticker sees it; tests drive it by hand.
class TickerClock {
public:
    virtual ~TickerClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // True when `interval` has passed, false when `stop` fired first (at once when it already has).
    virtual boost::asio::awaitable<bool> wait_tick(std::chrono::milliseconds interval, CancelSignal& stop) = 0;
};

// The steady clock and the runtime's timers.
std::shared_ptr<TickerClock> steady_ticker_clock();

// A running ticker: the request to stop and the notice that it has ended.
struct ProgressTicker {
    std::shared_ptr<CancelSignal> stop;
    std::shared_ptr<CancelSignal> ended;
};

// Emits the phase's progress every tick until stopped; the speed is measured from its own start.
boost::asio::awaitable<void> install_progress_task(EventEmitter* app, std::string profile_id, std::string phase,
                                                   std::shared_ptr<ProgressCounters> counters,
                                                   std::shared_ptr<CancelSignal> stop,
                                                   std::shared_ptr<TickerClock> clock);

ProgressTicker start_progress_ticker(boost::asio::any_io_executor executor, EventEmitter* app,
                                     std::string profile_id, std::string phase,
                                     std::shared_ptr<ProgressCounters> counters,
                                     std::shared_ptr<TickerClock> clock = steady_ticker_clock());

// Stops the ticker and waits until it has ended, so that no tick of it follows the caller's next
// event. A ticker that ended abnormally stops all the same.
boost::asio::awaitable<void> stop_progress_ticker(ProgressTicker ticker);

}  // namespace vorn
