#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// Who holds a group in the account database: the accounts whose primary group it is, and the
// names on its member list.
struct GroupHolders {
    std::string name;
    std::vector<uid_t> primary_of;
    std::vector<std::string> members;
};

// The account and group database as the folder check reads it; tests give their own.
struct AccountDatabase {
    // None when the group is not in the database.
    std::function<std::optional<GroupHolders>(gid_t)> group;
    // None when no account has the id.
    std::function<std::optional<std::string>(uid_t)> account_name;
};

// The system's database (the passwd and group databases through the C library).
const AccountDatabase& system_account_database();

enum class SharedBy {
    Owner,     // the folder belongs to another account (`who` names it)
    Group,     // a group that holds others may write it (`who` names the group)
    Everyone,  // everyone may write it
    Unknown,   // who may change it cannot be read
};

// A folder that someone other than the user can change: the folder judged or one above it.
struct SharedFolder {
    std::filesystem::path folder;
    SharedBy by = SharedBy::Unknown;
    std::string who;

    bool operator==(const SharedFolder&) const = default;
};

// The first folder, from `folder` (or its nearest existing ancestor) up to the root, through which
// someone other than `user` could change what `folder` holds: one that is not the user's (root's
// too, for the folders above), or that another account may write without the sticky bit that keeps
// it off entries that are not its own. Whoever may rename an entry may swap whatever lies below it.
// Group write is harmless when the group holds only the folder's owner: the owner's private group
// on a system with a group per user and umask 002. Through a link, the folders it leads to count
// as well. None when only the user (and root) can change it.
std::optional<SharedFolder> find_shared_folder(const std::filesystem::path& folder, uid_t user,
                                               const AccountDatabase& accounts);

// The same for the effective user and the system's database.
std::optional<SharedFolder> find_shared_folder(const std::filesystem::path& folder);

// The user sentence for a refused folder: which folder, and who else can change it.
std::string shared_folder_message(const SharedFolder& shared);

// Refuses `folder`, with kind invalid and `shared_folder_message`, when `find_shared_folder`
// finds one: a folder the launcher runs or loads programs from must be the user's alone.
Result<void> check_folder_private(const std::filesystem::path& folder);

}  // namespace vorn
