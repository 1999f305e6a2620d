#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace vorn {

// The program file of this process as the system names it now. Read it before an update renames
// a new program over it: afterwards the process's own link names the old, deleted file.
std::optional<std::filesystem::path> running_program_file();

// Why the program at `program` cannot be replaced in place by this user (a system folder, or a
// folder the user cannot write), or none when it can.
std::optional<std::string> program_not_replaceable(const std::filesystem::path& program);

// Puts `bytes` in place of the program file: written beside it with the old file's permission
// bits, flushed to disk, then renamed over it. When anything fails the old program stays as it was
// and nothing is left beside it.
Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes);

}  // namespace vorn
