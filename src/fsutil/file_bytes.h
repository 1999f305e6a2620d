#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/app_error.h"

namespace vorn {

// The whole file. File-system failures give `error_from_io` with the system's text.
Result<std::string> read_file_bytes(const std::filesystem::path& file);

}  // namespace vorn
