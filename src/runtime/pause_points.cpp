/*
 * Keeps one process-wide hook, which pause_point calls synchronously with the point's name.
 */
#include "runtime/pause_points.h"

#ifdef VORN_TEST_HOOKS

namespace vorn {

namespace {

std::function<void(std::string_view)>& pause_hook() {
    // Function-local, so it is built on first use.
    static std::function<void(std::string_view)> hook;
    return hook;
}

}  // namespace

void set_pause_point_hook(std::function<void(std::string_view point)> hook) { pause_hook() = std::move(hook); }

void pause_point(std::string_view point) {
    if (const auto& hook = pause_hook()) hook(point);
}

}  // namespace vorn

#endif
