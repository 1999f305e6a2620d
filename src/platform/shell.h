#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "app/events.h"

namespace vorn {

// The desktop side of the launcher as the core sees it: the one window, the tray, events to the
// page and the main thread. The GTK shell implements it for real; the headless test host records
// window and tray operations instead. Every operation may be called from any thread; window work
// is carried out on the main thread, and its failures are ignored.
class Shell : public EventEmitter {
public:
    virtual void show_window() = 0;
    virtual void hide_window() = 0;
    virtual void minimize_window() = 0;
    virtual void unminimize_window() = 0;
    virtual void focus_window() = 0;
    // None when the window is gone or the question could not be answered.
    virtual std::optional<bool> window_visible() = 0;
    // The same for the minimised state and the keyboard focus; a shell that cannot tell says none.
    virtual std::optional<bool> window_minimized() { return std::nullopt; }
    virtual std::optional<bool> window_focused() { return std::nullopt; }
    // Creates the tray icon with its menu ("Open Vorn", "Quit Vorn"). Where the desktop has no
    // tray the launcher runs on without one; only a failure to build the item itself is an error.
    virtual Result<void> create_tray() = 0;
    // Whether a tray host shows the tray icon now; a shell without a tray says false.
    virtual bool tray_shown() { return false; }
    // Ends the application with the exit code once the main loop regains control.
    virtual void quit(int exit_code) = 0;
    // Ends the application and starts the same program again once the main loop regains control.
    // When the new start cannot be made the process ends all the same: whoever asked for the
    // restart (a finished data-folder move, a self-update) holds locks and flags that must not
    // outlive the hand-over.
    virtual void restart() = 0;
    // Runs `work` on the main thread.
    virtual void post(std::function<void()> work) = 0;
};

// One command call from the page. `reply` may be called from any thread, exactly once: `ok` with
// the JSON text of the answer, or not ok with the JSON text of the rejection (an error object or
// a plain JSON string).
struct ShellCall {
    std::string name;
    std::string args_json;
    std::function<void(bool ok, std::string json)> reply;
};

// What the core hands the shell at start. Every handler runs on the main thread.
struct ShellHandlers {
    // Runs once when the main loop starts, before any call, window or tray event is handled; a
    // failure ends the process with the error's message on standard error.
    std::function<Result<void>(Shell&)> setup;
    std::function<void(ShellCall)> on_call;
    // The arguments of a second start of the program (the second process then exits with 0).
    std::function<void(const std::vector<std::string>& args)> on_second_instance;
    // The user asked to close the window: true keeps the window (the handler hid it), false lets
    // it close, which ends the application.
    std::function<bool()> on_close_requested;
    std::function<void()> on_focus_gained;
    // Left click on the tray icon, and the two menu items.
    std::function<void()> on_tray_activate;
    std::function<void()> on_tray_open;
    std::function<void()> on_tray_quit;
    // Quit chosen in the shell's own dialog about a window whose page stopped working.
    std::function<void()> on_quit_chosen;
    // The system asked the program to end (SIGTERM, or SIGHUP as a session's end sends it). Without
    // a handler the shell quits with 0.
    std::function<void()> on_end_asked;
};

}  // namespace vorn
