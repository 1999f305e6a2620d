#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace vorn::testing {

// A shell without a window: it keeps the events sent to the page and counts restarts, and lets a
// test wait for either. Window and tray operations do nothing.
class RecordingShell final : public Shell {
public:
    void show_window() override {}
    void hide_window() override {}
    void minimize_window() override {}
    void unminimize_window() override {}
    void focus_window() override {}
    std::optional<bool> window_visible() override { return true; }
    Result<void> create_tray() override { return {}; }
    void quit(int) override {}
    void post(std::function<void()> work) override { work(); }
    void restart() override;
    void emit(std::string_view event, const OrderedJson& payload) override;

    int restarts() const;
    std::vector<std::pair<std::string, OrderedJson>> events() const;

    // Waits until `done` holds over the events and restarts seen so far; false on time-out.
    bool wait_until(const std::function<bool(const std::vector<std::pair<std::string, OrderedJson>>&, int restarts)>& done,
                    std::chrono::milliseconds timeout);

    // Runs inside every emit, under no lock of the shell's: lets a test note when events arrive.
    std::function<void(std::string_view event, const OrderedJson& payload)> on_emit;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, OrderedJson>> events_;
    int restarts_ = 0;
};

}  // namespace vorn::testing
