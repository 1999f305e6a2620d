#pragma once

#include <filesystem>
#include <optional>

namespace vorn {

// The user's Downloads folder: the XDG download folder, else "Downloads" in the home folder;
// none when there is no home folder.
std::optional<std::filesystem::path> user_downloads_dir();

}  // namespace vorn
