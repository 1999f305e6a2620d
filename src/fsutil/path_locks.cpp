/*
 * Hands out a held lock per path, making the mutex at the first request for it.
 */
#include "fsutil/path_locks.h"

namespace vorn {

std::unique_lock<std::mutex> PathLocks::lock(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::shared_ptr<std::mutex> path_lock;
    {
        std::lock_guard guard(registry_lock_);
        auto& slot = locks_[absolute.lexically_normal().native()];
        if (!slot) slot = std::make_shared<std::mutex>();
        path_lock = slot;
    }
    // Waits only after the registry is released, so a busy path doesn't hold up others.
    return std::unique_lock<std::mutex>(*path_lock);
}

}  // namespace vorn
