#pragma once

#ifdef VORN_TEST_HOOKS

#include <functional>
#include <string_view>

namespace vorn {

// Tests only: named points in the middle of an operation where a test may hold it, to see what
// the rest of the launcher does meanwhile (what the page has heard, whether another command gets
// through). Nothing happens at them unless a test sets the hook, before the first command.
void set_pause_point_hook(std::function<void(std::string_view point)> hook);

// Runs the hook, when set, and waits for it.
void pause_point(std::string_view point);

}  // namespace vorn

#endif
