#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

// One of this process's children, told apart from a later process that takes its id.
struct ChildStamp {
    int pid = 0;
    std::string start;  // when it started, in clock ticks since boot
};

// This process's children that run WebKit's page processes and have not ended, as the process
// table has them now.
std::vector<ChildStamp> page_process_children();

// Waits until each of `children` has ended (gone, or ended and not yet waited for), at most
// `patience`, running `between` between looks; whether they all ended.
bool wait_until_ended(const std::vector<ChildStamp>& children, std::chrono::milliseconds patience,
                      const std::function<void()>& between);

}  // namespace vorn
