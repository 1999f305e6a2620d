#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/shell.h"

namespace vorn {

struct AppState;

inline constexpr const char* kMinimizedArg = "--minimized";

bool has_minimized_arg(const std::vector<std::string>& args);

// Shows, restores and focuses the window; clears the start-minimised flag.
void show_main_window(Shell& shell);

// Asks the page to switch to the friends view.
void navigate_to_friends(Shell& shell);

// Shows the window a few seconds after start when nothing else did, so that a page that never
// loads still leaves a visible window; a minimised start stays hidden only while a tray shows it.
boost::asio::awaitable<void> delayed_show_window(Shell& shell);

// Ends the launcher as the tray's "Quit Vorn" does.
void quit_launcher(Shell& shell);

// A close request of the window. With `run_in_background` on the window hides and the tray
// brings it back; where no tray host shows the icon nothing could, so the launcher quits as
// "Quit Vorn" does. True keeps the window from closing by itself.
bool close_window(Shell& shell, bool run_in_background);

// Window and second-start events. Without a state (setup has not made it) a close request lets
// the window close.
bool on_close_requested(Shell& shell, const std::shared_ptr<AppState>& st);
void on_focus_gained(Shell& shell);
void on_second_instance(Shell& shell, const std::vector<std::string>& args);

}  // namespace vorn
