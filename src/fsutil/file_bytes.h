#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app_error.h"

namespace vorn {

// The whole file. File-system failures give `error_from_io` with the system's text.
Result<std::string> read_file_bytes(const std::filesystem::path& file);

// Every byte left in the open `fd`, read to its end through interruptions; room is made first for
// a plain file's size.
Result<std::string> read_rest_of(int fd);

// Writes every byte of `bytes` to `fd`, going on after a write that stops short or is interrupted.
std::error_code write_all_bytes(int fd, std::string_view bytes);

}  // namespace vorn
