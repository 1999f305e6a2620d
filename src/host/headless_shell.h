#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/shell.h"
#include "runtime/main_thread.h"

namespace vorn {

// Milliseconds of the monotonic clock, as the host's records give their times: every process on
// the machine reads the same clock, and no change of the wall clock moves it.
std::int64_t host_clock_ms();

// The shell of the test host: no window, no tray. Window and tray operations are written out as
// records, events go out as event lines, and the main thread is a loop the host drives. The tray
// it records counts as shown, as on a desktop with a tray host, unless `tray_host` is false; a
// test may make a tray host come and go with `set_tray_host`.
class HeadlessShell final : public Shell {
public:
    // Both outlets must be safe to call from any thread: `send_event` carries the JSON text of an
    // event message ({"event", "payload"}), `record` the JSON text of a window or tray record.
    HeadlessShell(LoopMainThread& main, std::function<void(const std::string&)> send_event,
                  std::function<void(const std::string&)> record, bool tray_host = true);

    void show_window() override;
    void hide_window() override;
    void minimize_window() override;
    void unminimize_window() override;
    void focus_window() override;
    std::optional<bool> window_visible() override;
    Result<void> create_tray() override;
    bool tray_shown() override;
    void quit(int exit_code) override;
    // Records the restart and ends with 0: the test host stands in for the hand-over.
    void restart() override;
    void post(std::function<void()> work) override;
    void emit(std::string_view event, const OrderedJson& payload) override;

    std::optional<int> exit_code() const;
    // The end of the process takes the window and the tray down, as the window shell's end does,
    // recording "destroy_window" and "remove_tray".
    void take_down();
    // Emits "tray://changed" when that changes whether the tray shows.
    void set_tray_host(bool present);

private:
    void record(std::string_view what);

    LoopMainThread& main_;
    std::function<void(const std::string&)> send_event_;
    std::function<void(const std::string&)> record_;
    mutable std::mutex lock_;
    bool visible_ = false;
    bool tray_host_;
    bool tray_created_ = false;
    std::optional<int> exit_code_;
};

}  // namespace vorn
