#pragma once

#include <filesystem>
#include <system_error>

#include "app/app_error.h"

namespace vorn {

// Moves `from` (a file, a folder with all it holds, or a link, never followed) to `to`, a name
// that must be free: a rename where both lie on one file system; elsewhere a copy that is the
// user's alone (files and folders as the launcher makes its own, links as links), and `from` is
// removed only once all of it is copied. Nothing is ever written over: a taken `to` is EEXIST,
// and a copy that fails is taken back, leaving `from` as it was.
std::error_code move_privately(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` into the existing `folder` under its own name, or the first free of "<stem>-2<ext>",
// "<stem>-3<ext>", ... Gives where it went.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& folder);

}  // namespace vorn
