/*
 * Carries out window, tray and exit requests without drawing anything: they become flags behind
 * one lock and JSON lines passed to the record callback. Events leave through a separate callback,
 * and posted work goes to the main loop. State changes release the lock before recording, emitting
 * or posting, so those calls never run with it held.
 */
#include "host/headless_shell.h"

#include <chrono>

#include "app/tray_state.h"

namespace vorn {

std::int64_t host_clock_ms() {
    // The steady clock never runs backwards, so differences between readings survive wall-clock
    // adjustments; the value itself is no calendar time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

HeadlessShell::HeadlessShell(LoopMainThread& main, std::function<void(const std::string&)> send_event,
                             std::function<void(const std::string&)> record, bool tray_host)
    : main_(main), send_event_(std::move(send_event)), record_(std::move(record)), tray_host_(tray_host) {}

void HeadlessShell::record(std::string_view what) { record_(Json{{"host", what}}.dump()); }

void HeadlessShell::show_window() {
    {
        std::lock_guard guard(lock_);
        visible_ = true;
    }
    // Taken here rather than when a test reads the line, which a busy machine may delay by seconds:
    // the delayed show is held to its time from the host's own setup.
    record_(Json{{"host", "show_window"}, {"at_ms", host_clock_ms()}}.dump());
}

void HeadlessShell::hide_window() {
    {
        std::lock_guard guard(lock_);
        visible_ = false;
    }
    record("hide_window");
}

// Leaves visible_ alone: a shown window still counts as visible once minimized.
void HeadlessShell::minimize_window() { record("minimize_window"); }
void HeadlessShell::unminimize_window() { record("unminimize_window"); }
void HeadlessShell::focus_window() { record("focus_window"); }

std::optional<bool> HeadlessShell::window_visible() {
    std::lock_guard guard(lock_);
    return visible_;
}

Result<void> HeadlessShell::create_tray() {
    {
        std::lock_guard guard(lock_);
        tray_created_ = true;
    }
    record("create_tray");
    return {};
}

void HeadlessShell::set_tray_host(bool present) {
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        // Must be compared before the overwrite below. Without a created tray, a switch from false
        // to true is stored but not announced.
        changed = tray_created_ && tray_host_ != present;
        tray_host_ = present;
    }
    if (changed) emit_tray_changed(*this, present);
}

bool HeadlessShell::tray_shown() {
    std::lock_guard guard(lock_);
    return tray_created_ && tray_host_;
}

void HeadlessShell::quit(int exit_code) {
    {
        std::lock_guard guard(lock_);
        // The first request wins: quit(3) followed by quit(0) or restart() keeps 3.
        if (!exit_code_) exit_code_ = exit_code;
    }
    record("quit");
    main_.post([] {});  // wakes the loop so it sees the exit code
}

void HeadlessShell::restart() {
    {
        std::lock_guard guard(lock_);
        if (!exit_code_) exit_code_ = 0;
    }
    record("restart");
    main_.post([] {});
}

void HeadlessShell::post(std::function<void()> work) { main_.post(std::move(work)); }

void HeadlessShell::emit(std::string_view event, const OrderedJson& payload) {
    send_event_(OrderedJson{{"event", event}, {"payload", payload}}.dump());
}

void HeadlessShell::take_down() {
    {
        std::lock_guard guard(lock_);
        // tray_host_ and exit_code_ stay as they were, so a later create_tray() shows the tray
        // again if its host is still present.
        visible_ = false;
        tray_created_ = false;
    }
    record("destroy_window");
    record("remove_tray");
}

std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard guard(lock_);
    return exit_code_;
}

}  // namespace vorn
