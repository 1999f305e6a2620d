#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace vorn::testing {

// The running processes whose program file lies inside `folder` (this process aside).
std::vector<pid_t> processes_running_from(const std::filesystem::path& folder);

// Ends the processes running from `folder` together with everything else in their process groups,
// and waits until all of them have ended. A game outlives the launcher that started it, so a test
// that starts one from its temporary folder clears it away with this, whatever the test's outcome.
// Gives back the processes that were still running from the folder at the end: none, normally.
std::vector<pid_t> end_processes_running_from(const std::filesystem::path& folder);

}  // namespace vorn::testing
