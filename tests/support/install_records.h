#pragma once

#include <filesystem>
#include <vector>

namespace vorn::testing {

// Records the install trees at `roots` (those that exist) below `data_dir` whole, as an install
// that has proven them by their hashes leaves them: a launch then runs them as they are now.
// Throws when the record cannot be written.
void record_install_as_proven(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& roots);

}  // namespace vorn::testing
