#pragma once

#ifdef VORN_TEST_HOOKS

#include <functional>

namespace vorn {

// Runs between two entries that Verify files sets aside, in every Verify of the process from then
// on; tests only, set before the first command.
void set_between_set_asides(std::function<void()> hook);

}  // namespace vorn

#endif
