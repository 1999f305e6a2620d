/*
 * Hands out one mutex per normalized folder path, releasing the registry's lock before waiting for
 * the folder's, so a busy folder does not hold up the others.
 */
#include "mods/mod_index_locks.h"

namespace vorn {

std::unique_lock<std::mutex> ModIndexLocks::lock(const std::filesystem::path& mods_dir) {
    std::shared_ptr<std::mutex> folder_lock;
    {
        std::lock_guard guard(registry_lock_);
        auto& slot = locks_[mods_dir.lexically_normal().native()];
        if (!slot) slot = std::make_shared<std::mutex>();
        folder_lock = slot;
    }
    return std::unique_lock<std::mutex>(*folder_lock);
}

}  // namespace vorn
