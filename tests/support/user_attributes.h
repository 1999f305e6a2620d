#pragma once

#include <filesystem>

namespace vorn::testing {

// Takes every user extended attribute off `file`, which leaves it as a file system that keeps
// none (FAT and exFAT drives, some network shares) would have it.
void strip_user_attributes(const std::filesystem::path& file);

// Gives `to` the user extended attributes and the times of `from`, as `cp -a` does.
void copy_attributes_and_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vorn::testing
