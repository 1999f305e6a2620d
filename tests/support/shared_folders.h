#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "app/app_error.h"

namespace vorn::testing {

// A group id that no group of the system's database has: a folder given to it has a group nobody
// can vouch for. None when every id searched is taken.
std::optional<gid_t> unknown_group_id();

// The refusal of a folder that everyone may write.
AppError everyone_may_write(const std::filesystem::path& folder);

// The refusal of a data folder that everyone may write, or of one above it: the way out is the move.
AppError everyone_may_write_to_data(const std::filesystem::path& folder);

}  // namespace vorn::testing
