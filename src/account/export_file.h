#pragma once

// The file that receives the account's data export: a new file in the folder, never one that
// exists already.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace vorn {

// "vorn-data-export-{date}.json" for n = 1, else "vorn-data-export-{date}-{n}.json".
std::string export_file_name(std::string_view date, unsigned n);

// Creates the folder, then writes `content` into the first name of the day that does not exist
// yet. The file is created exclusively, so a file that appears meanwhile is never overwritten; a
// write that fails removes the half-written file. Answers the file's path.
Result<std::filesystem::path> write_export_file(const std::filesystem::path& folder, std::string_view date,
                                                std::string_view content);

}  // namespace vorn
