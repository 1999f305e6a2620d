/*
 * Checks a resolved path against the launcher's own folders, then the caller's, until one holds
 * it.
 */
#include "launch/allowed_roots.h"

#include "fsutil/paths.h"

namespace vorn {

bool path_in_allowed_roots(const DataPaths& paths, const std::filesystem::path& path,
                           const std::vector<std::filesystem::path>& extra) {
    std::error_code ec;
    // Links and `..` are resolved first, so a link inside a root that leads outside is refused.
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    // Any failure to resolve, such as a folder that cannot be searched, counts as outside.
    if (ec) return false;
    for (const std::filesystem::path* root : {&paths.app_dir, &paths.data_dir, &paths.default_game_dir}) {
        if (path_is_within(canonical, *root)) return true;
    }
    for (const auto& root : extra) {
        if (path_is_within(canonical, root)) return true;
    }
    return false;
}

}  // namespace vorn
