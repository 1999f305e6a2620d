#pragma once

#include <filesystem>
#include <vector>

#include "app/data_paths.h"

namespace vorn {

// Whether `path`, once made canonical, lies in the launcher's own folders (application, data,
// default game folder) or in one of `extra` (each made canonical; one that cannot be is skipped).
// A path that does not exist is never inside.
bool path_in_allowed_roots(const DataPaths& paths, const std::filesystem::path& path,
                           const std::vector<std::filesystem::path>& extra);

}  // namespace vorn
