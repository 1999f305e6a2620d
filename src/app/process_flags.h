#pragma once

#include <atomic>

namespace vorn {

// Process-wide flags that live outside AppState because the window, tray and notification code
// reach them before or without the state.
struct ProcessFlags {
    std::atomic<bool> start_minimized{false};
    std::atomic<bool> pending_friends_nav{false};
    std::atomic<bool> data_dir_moving{false};
};

ProcessFlags& process_flags();

}  // namespace vorn
