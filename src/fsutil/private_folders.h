#pragma once

#include <filesystem>
#include <system_error>

namespace vorn {

// Makes `folder` and each missing folder above it, as `std::filesystem::create_directories` does,
// but so that each folder made here is the user's alone whatever a setgid parent or a default access
// control list would give: the user's effective group, mode 0755 without setgid (less what the
// user's umask takes away), and no access control entries beyond the mode. Folders that exist
// already are left as they are. Empty when `folder` is a folder afterwards.
std::error_code create_private_directories(const std::filesystem::path& folder);

// Makes the one `folder` in its existing parent as `create_private_directories` makes each, or
// takes the folder already there; never through a link: a link at `folder` is refused (ELOOP), as
// is anything else that is not a folder (ENOTDIR). Empty when `folder` is a folder afterwards.
std::error_code create_private_directory(const std::filesystem::path& folder);

// Makes the existing `folder`, one of the user's, the user's alone as a folder made by
// `create_private_directories` is: its mode, the user's group, no access control entries beyond
// the mode and no default list. A link is never followed. Empty when it is so afterwards.
std::error_code make_folder_private(const std::filesystem::path& folder);

}  // namespace vorn
