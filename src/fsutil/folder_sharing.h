#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "fsutil/paths.h"

namespace vorn {

// An account as the folder check reads it: its name and its primary group.
struct AccountEntry {
    std::string name;
    gid_t primary_group = 0;
};

// A group as the folder check reads it: its name and its member list.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

// The account and group database as the folder check reads it; tests give their own. Nothing here
// lists every account: directory services need not list theirs.
struct AccountDatabase {
    // None when no account has the id (or the database cannot be read).
    std::function<std::optional<AccountEntry>(uid_t)> account;
    // None when the group is not in the database (or the database cannot be read).
    std::function<std::optional<GroupEntry>(gid_t)> group;
};

// The system's database (the passwd and group databases through the C library).
const AccountDatabase& system_account_database();

enum class SharedBy {
    Owner,     // the folder belongs to another account (`who` names it)
    Group,     // a group other than the user's private one may write it (`who` names the group)
    User,      // an access control entry lets another account write it (`who` names the account)
    Everyone,  // everyone may write it
    Unknown,   // who may change it cannot be read
};

// A folder that someone other than the user can change: the folder judged or one above it.
struct SharedFolder {
    std::filesystem::path folder;
    SharedBy by = SharedBy::Unknown;
    std::string who;
    // Only what is made in the folder would be open to `who`: its default access control entries
    // hand their write access down, while the folder itself is the user's alone.
    bool by_default_entries = false;

    bool operator==(const SharedFolder&) const = default;
};

// The first folder, from `folder` (or its nearest existing ancestor) up to the root, through which
// someone other than `user` could change what `folder` holds: one that is not the user's (root's
// too, for the folders above), or that someone else may write, by its mode or by an entry of its
// access control list. Whoever may rename an entry may swap whatever lies below it. The sticky bit
// keeps writers of a folder above off the entries that are not theirs, but not off the folder
// judged, where they could make the entries the launcher is about to make. Group write is harmless
// only for the user's private group: the user's primary group, named as the user, listing nobody
// else, as systems with a group per user and umask 002 give every folder. An existing `folder`
// also hands its default access control list down to whatever is made in it, so the writers that
// list names count too; a folder still to be made the launcher makes private itself, whatever its
// parent would hand down. The path is judged as the kernel resolves it, links followed and a ".."
// after a link taken from where the link leads, and whoever may change a folder holding a link on
// the way counts as well, as does the owner of a link on the way who is neither the user nor root.
// None when only the user (and root) can change it.
std::optional<SharedFolder> find_shared_folder(const std::filesystem::path& folder, uid_t user,
                                               const AccountDatabase& accounts);

// The first place from `root` down to `entry`, a file or folder inside it, through which someone
// other than `user` could change what `entry` is: `root`, every folder between and `entry` itself
// must be the user's, and nobody else may write them or be handed write by their default access
// control lists; nor change a folder holding a link on the way to `entry`, nor own such a link. Both are taken as the
// kernel resolves them; an `entry` that does not lie inside `root` so is reported as one whose
// writers cannot be told. The folders above `root` are `find_shared_folder`'s to judge.
std::optional<SharedFolder> find_shared_inside(const std::filesystem::path& root, const std::filesystem::path& entry,
                                               uid_t user, const AccountDatabase& accounts);

// The same for a `resolved_root` and an `entry` the caller has resolved already (`resolve_path`), so
// that a check judging several entries inside one root resolves that root once.
std::optional<SharedFolder> find_shared_inside(const std::filesystem::path& resolved_root, const ResolvedPath& entry,
                                               uid_t user, const AccountDatabase& accounts);

// The same for the effective user and the system's database.
std::optional<SharedFolder> find_shared_folder(const std::filesystem::path& folder);

// Who other than the user may change one entry itself, as `lstat` found it (`st`): its owner when
// that is not the user, anyone else its mode or access control list lets write it, and for a
// folder whom its default list hands write over what is made in it. A link's own bits mean
// nothing, so only its owner counts; where it leads is the caller's to judge. The walk of a whole
// tree (fsutil/tree_trust.h) asks this of every entry.
using EntryJudge = std::function<std::optional<SharedFolder>(const std::filesystem::path&, const struct stat&)>;
EntryJudge entry_judge(uid_t user, const AccountDatabase& accounts);

// `entry_judge`'s verdict, for the effective user and the system's database, on the entry open at
// `fd` (a file, a folder or an O_PATH descriptor of either): its access control lists are read
// through the descriptor, so that what is judged is what is open, whatever its name `shown` leads
// to by now.
std::optional<SharedFolder> judge_open_entry(int fd, const std::filesystem::path& shown);

// Whether `st` alone shows what `entry_judge` would find of a file or a link: the user's own, and,
// for a file, no write for the group class or everyone (with an access list the group bits are its
// mask, so no entry of it lets anyone else write either). A folder's mode says nothing of its
// default list, so a folder is never settled so. A walk of thousands of entries asks this first.
bool settled_by_mode(uid_t user, const struct stat& st);

// Who else can change the folder, as the user sentences put it ("group staff may write to it");
// none when that cannot be told.
std::optional<std::string> shared_folder_reason(const SharedFolder& shared);

// The user sentence for a refused folder: which folder, and who else can change it.
std::string shared_folder_message(const SharedFolder& shared);

// Refuses `folder`, with kind invalid and `shared_folder_message`, when `find_shared_folder`
// finds one: a folder the launcher runs or loads programs from must be the user's alone.
Result<void> check_folder_private(const std::filesystem::path& folder);

}  // namespace vorn
