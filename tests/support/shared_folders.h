#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_error.h"

namespace vorn::testing {

// A group id that no group of the system's database has: a folder given to it has a group nobody
// can vouch for. None when every id searched is taken.
std::optional<gid_t> unknown_group_id();

// The refusal of a folder that everyone may write.
AppError everyone_may_write(const std::filesystem::path& folder);

// The refusal of a data folder that everyone may write, or of one above it: the way out is the move.
AppError everyone_may_write_to_data(const std::filesystem::path& folder);

// Runs the system's `setfacl` with `arguments`: its exit status, or none when it cannot be run
// (the `acl` package is missing).
std::optional<int> run_setfacl(const std::vector<std::string>& arguments);

// Why access control lists cannot be tested in `folder`, or none when they can: `setfacl` runs and
// the file system keeps the entries it sets.
std::optional<std::string> acl_unavailable_in(const std::filesystem::path& folder);

// Gives `folder` a default access control list that lets another user write everything made in it.
// Why it cannot, or none when it did.
std::optional<std::string> let_another_user_write_all_made_in(const std::filesystem::path& folder);

// Gives `folder` to a group the user is not in, with the setgid bit that passes that group on to
// everything made in it. Why it cannot, or none when it did.
std::optional<std::string> pass_on_another_group_from(const std::filesystem::path& folder);

// A kind of folder to make things in: `prepare` turns a fresh folder into one, or says why it cannot.
struct FolderPlace {
    const char* label;
    std::optional<std::string> (*prepare)(const std::filesystem::path&);
};

// A plain folder and the folders that pass something on to what is made in them: a setgid folder
// of another group, and one whose default list lets another user write.
std::span<const FolderPlace> places_that_pass_on();

// Whether `path` has access control entries beyond its mode, or a default list.
bool has_acl_entries(const std::filesystem::path& path);

}  // namespace vorn::testing
