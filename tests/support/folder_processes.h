#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::testing {

// The running processes whose program file lies inside `folder` (this process aside).
std::vector<pid_t> processes_running_from(const std::filesystem::path& folder);

// Ends the processes running from `folder` together with everything else in their process groups,
// and waits until all of them have ended. A game outlives the launcher that started it, so a test
// that starts one from its temporary folder clears it away with this, whatever the test's outcome.
// Gives back the processes that were still running from the folder at the end: none, normally.
std::vector<pid_t> end_processes_running_from(const std::filesystem::path& folder);

// The running processes whose environment holds `entry` ("NAME=value") whole, this one aside: what
// a process started with stays with it whatever it runs since and wherever it has gone.
std::vector<pid_t> processes_carrying(const std::string& entry);

// Kills the processes that carry `entry` and waits until they have ended; gives back those still
// running then: none, normally.
std::vector<pid_t> end_processes_carrying(const std::string& entry);

// Whether the process `pid` ends within `wait`: for what a test expects to be left running, a
// process still there after a wait that a killed process would never need.
bool ends_within(pid_t pid, std::chrono::milliseconds wait);

}  // namespace vorn::testing
