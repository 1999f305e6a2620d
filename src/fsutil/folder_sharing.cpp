#include "fsutil/folder_sharing.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "fsutil/paths.h"
#include "fsutil/shell_words.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kRootUid = 0;
// The C library's reentrant readers take a caller's buffer; a record longer than the first guess
// (a group with many members) gets a doubled one, up to the last size.
constexpr std::size_t kFirstRecordBuffer = 1024;
constexpr std::size_t kLastRecordBuffer = std::size_t{1} << 20;

// Calls `read(buffer)` with a growing buffer while it answers ERANGE; its last answer.
template <typename Read>
int read_with_buffer(std::vector<char>& buffer, Read read) {
    int rc = read(buffer);
    while (rc == ERANGE && buffer.size() < kLastRecordBuffer) {
        buffer.resize(buffer.size() * 2);
        rc = read(buffer);
    }
    return rc;
}

std::optional<GroupEntry> system_group(gid_t gid) {
    std::vector<char> buffer(kFirstRecordBuffer);
    struct group entry {};
    struct group* found = nullptr;
    const int rc = read_with_buffer(buffer, [&](std::vector<char>& b) {
        return ::getgrgid_r(gid, &entry, b.data(), b.size(), &found);
    });
    if (rc != 0 || found == nullptr) return std::nullopt;
    GroupEntry group{.name = entry.gr_name, .members = {}};
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        group.members.emplace_back(*member);
    }
    return group;
}

std::optional<AccountEntry> system_account(uid_t uid) {
    std::vector<char> buffer(kFirstRecordBuffer);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = read_with_buffer(buffer, [&](std::vector<char>& b) {
        return ::getpwuid_r(uid, &entry, b.data(), b.size(), &found);
    });
    if (rc != 0 || found == nullptr) return std::nullopt;
    return AccountEntry{.name = entry.pw_name, .primary_group = entry.pw_gid};
}

// The user's private group: the user's primary group when it is named as the user and lists
// nobody else. Whether anyone else has it as their primary group is not asked, since that would
// take a list of every account, which directory services need not give; an administrator who
// gives another account a group named after a user is not guarded against.
std::optional<gid_t> private_group_of(uid_t user, const AccountDatabase& accounts) {
    const auto account = accounts.account(user);
    if (!account) return {};
    const auto group = accounts.group(account->primary_group);
    if (!group || group->name != account->name) return {};
    const bool only_the_user =
        std::ranges::all_of(group->members, [&account](const std::string& m) { return m == account->name; });
    if (!only_the_user) return {};
    return account->primary_group;
}

std::string group_text(gid_t gid, const AccountDatabase& accounts) {
    const auto group = accounts.group(gid);
    return group ? group->name : std::to_string(gid);
}

std::string account_text(uid_t uid, const AccountDatabase& accounts) {
    const auto account = accounts.account(uid);
    return account ? account->name : std::to_string(uid);
}

struct AclDeleter {
    void operator()(void* acl) const { ::acl_free(acl); }
};
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

// Who judges: the user, and what the account database says of the user's groups.
struct Judge {
    uid_t user;
    // The user's private group, whose write lets nobody else in.
    std::optional<gid_t> own_group;
    // The group the user's new entries take in a folder without the setgid bit.
    std::optional<gid_t> primary_group;
    const AccountDatabase& accounts;
};

Judge judge_for(uid_t user, const AccountDatabase& accounts) {
    const auto account = accounts.account(user);
    return Judge{.user = user,
                 .own_group = private_group_of(user, accounts),
                 .primary_group = account ? std::optional<gid_t>(account->primary_group) : std::nullopt,
                 .accounts = accounts};
}

// Who may write a folder, as its access control list says: with extended entries the mode's group
// bits are only the mask, so the entries are read themselves. A file system without such lists
// gives one made from the mode.
struct Writers {
    bool everyone = false;
    std::vector<gid_t> groups;  // the owning group first, when it may write
    std::vector<uid_t> users;
};

// An entry of an access control list that grants write: its tag and, for a named entry, whose.
struct WritingEntry {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    id_t id = 0;
};

// The entries of `acl` that grant write, and whether its mask does; none when one cannot be read.
std::optional<std::vector<WritingEntry>> writing_entries(acl_t acl, bool& mask_writes) {
    std::vector<WritingEntry> found;
    mask_writes = true;
    acl_entry_t entry = nullptr;
    for (int rc = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); rc == 1;
         rc = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permset = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permset) != 0) return std::nullopt;
        const int writes = ::acl_get_perm(permset, ACL_WRITE);
        if (writes < 0) return std::nullopt;
        if (tag == ACL_MASK) mask_writes = writes == 1;
        if (writes != 1 || tag == ACL_MASK) continue;
        WritingEntry writing{.tag = tag, .id = 0};
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = ::acl_get_qualifier(entry);
            if (qualifier == nullptr) return std::nullopt;
            writing.id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
            ::acl_free(qualifier);
        }
        found.push_back(writing);
    }
    return found;
}

std::optional<Writers> writers_of(const fs::path& folder, const struct stat& st) {
    Writers writers;
    AclHandle acl(::acl_get_file(folder.c_str(), ACL_TYPE_ACCESS));
    if (!acl) {
        if (errno != ENOTSUP && errno != ENOSYS) return std::nullopt;
        writers.everyone = (st.st_mode & S_IWOTH) != 0;
        if ((st.st_mode & S_IWGRP) != 0) writers.groups.push_back(st.st_gid);
        return writers;
    }
    bool mask_writes = true;
    const auto entries = writing_entries(acl.get(), mask_writes);
    if (!entries) return std::nullopt;
    std::optional<gid_t> owning_group;
    std::vector<gid_t> named_groups;
    for (const WritingEntry& entry : *entries) {
        if (entry.tag == ACL_OTHER) writers.everyone = true;
        if (entry.tag == ACL_GROUP_OBJ) owning_group = st.st_gid;
        if (entry.tag == ACL_USER) writers.users.push_back(static_cast<uid_t>(entry.id));
        if (entry.tag == ACL_GROUP) named_groups.push_back(static_cast<gid_t>(entry.id));
    }
    // The mask bounds every entry of the group class: the owning group and the named ones.
    if (!mask_writes) {
        writers.users.clear();
        return writers;
    }
    if (owning_group) writers.groups.push_back(*owning_group);
    writers.groups.insert(writers.groups.end(), named_groups.begin(), named_groups.end());
    return writers;
}

// Who may write what is made in `folder` from now on: every entry of its default access control
// list is copied into the list of each new entry. The default mask is not counted: it bounds only
// what a new entry starts with, and any later change of mode by the user's own programs (an
// unpacker keeping a file's mode, for one) lifts it. The owning group of a new entry is the
// folder's with the setgid bit, else the group of whoever makes it: the user's, for what the game
// makes. No default list, or a file system without them, lets nobody in.
std::optional<Writers> default_writers_of(const fs::path& folder, const struct stat& st, const Judge& judge) {
    Writers writers;
    AclHandle acl(::acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT));
    if (!acl) {
        if (errno == ENOTSUP || errno == ENOSYS) return writers;
        return std::nullopt;
    }
    bool mask_writes = true;
    const auto entries = writing_entries(acl.get(), mask_writes);
    if (!entries) return std::nullopt;
    const gid_t new_entries_group =
        (st.st_mode & S_ISGID) != 0 || !judge.primary_group ? st.st_gid : *judge.primary_group;
    for (const WritingEntry& entry : *entries) {
        if (entry.tag == ACL_OTHER) writers.everyone = true;
        if (entry.tag == ACL_GROUP_OBJ) writers.groups.insert(writers.groups.begin(), new_entries_group);
        if (entry.tag == ACL_USER) writers.users.push_back(static_cast<uid_t>(entry.id));
        if (entry.tag == ACL_GROUP) writers.groups.push_back(static_cast<gid_t>(entry.id));
    }
    return writers;
}

// Anyone among `writers` of `folder` but the user, the folder's owner and the user's private group.
std::optional<SharedFolder> someone_else_among(const fs::path& folder, const Writers& writers, uid_t owner,
                                               const Judge& judge) {
    if (writers.everyone) return SharedFolder{folder, SharedBy::Everyone, {}};
    for (const gid_t gid : writers.groups) {
        if (gid != judge.own_group) return SharedFolder{folder, SharedBy::Group, group_text(gid, judge.accounts)};
    }
    for (const uid_t uid : writers.users) {
        if (uid != judge.user && uid != owner) {
            return SharedFolder{folder, SharedBy::User, account_text(uid, judge.accounts)};
        }
    }
    return std::nullopt;
}

// How a folder on the way is judged.
enum class Place {
    // The folder judged itself, whose entries the launcher is about to make or use.
    Judged,
    // The same, and what others may make in it counts too: its default entries.
    JudgedWithContent,
    // A folder above the one judged.
    Above,
};

// Who else may change `folder` itself: its owner, when that is neither the user nor (for the
// folders above the one judged) root, or anyone but the user, root and the user's private group
// who may write it.
std::optional<SharedFolder> shared_by(const fs::path& folder, Place place, const Judge& judge) {
    const bool above = place == Place::Above;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return SharedFolder{folder, SharedBy::Unknown, {}};
    if (st.st_uid != judge.user && !(above && st.st_uid == kRootUid)) {
        return SharedFolder{folder, SharedBy::Owner, account_text(st.st_uid, judge.accounts)};
    }
    // Above the folder judged, the sticky bit keeps whoever may write a folder off the entries
    // that are not theirs; in the folder judged they could still make the entries first.
    if (above && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
    const auto writers = writers_of(folder, st);
    if (!writers) return SharedFolder{folder, SharedBy::Unknown, {}};
    if (auto shared = someone_else_among(folder, *writers, st.st_uid, judge)) return shared;
    if (place != Place::JudgedWithContent || !S_ISDIR(st.st_mode)) return std::nullopt;
    const auto inheriting = default_writers_of(folder, st, judge);
    if (!inheriting) return SharedFolder{folder, SharedBy::Unknown, {}};
    auto handed_down = someone_else_among(folder, *inheriting, st.st_uid, judge);
    if (handed_down) handed_down->by_default_entries = true;
    return handed_down;
}

// Every folder above `folder`, up to the root.
std::optional<SharedFolder> shared_above(const fs::path& folder, const Judge& judge) {
    for (fs::path above = folder; above.has_relative_path();) {
        above = above.parent_path();
        if (auto shared = shared_by(above, Place::Above, judge)) return shared;
    }
    return std::nullopt;
}

// Whoever may change a folder that holds a link on the way, or a folder above it, may point the
// path elsewhere.
std::optional<SharedFolder> shared_link_holders(const ResolvedPath& resolved, const Judge& judge) {
    for (const fs::path& holder : resolved.link_folders) {
        if (auto shared = shared_by(holder, Place::Above, judge)) return shared;
        if (auto shared = shared_above(holder, judge)) return shared;
    }
    return std::nullopt;
}

// A link's owner may repoint it after any check, whatever folder holds it: in one only a group may
// write, sticky or not, the kernel's own protection of links does not apply.
std::optional<SharedFolder> someone_elses_link(const ResolvedPath& resolved, const Judge& judge) {
    for (const FollowedLink& link : resolved.links) {
        if (link.owner != judge.user && link.owner != kRootUid) {
            return SharedFolder{link.path, SharedBy::Owner, account_text(link.owner, judge.accounts)};
        }
    }
    return std::nullopt;
}

}  // namespace

const AccountDatabase& system_account_database() {
    static const AccountDatabase database{.account = system_account, .group = system_group};
    return database;
}

std::optional<SharedFolder> find_shared_folder(const fs::path& folder, uid_t user, const AccountDatabase& accounts) {
    const Judge judge = judge_for(user, accounts);
    // Judged where the kernel takes the path, links and ".." after them as it walks them.
    const auto resolved = resolve_path(folder);
    if (!resolved) return SharedFolder{folder, SharedBy::Unknown, {}};
    const fs::path existing = nearest_existing_ancestor(resolved->path);
    // The folders still to be made below `existing` the launcher makes private itself, whatever
    // `existing` would hand down to them; an existing folder holds what others make in it too.
    const Place place = existing == resolved->path ? Place::JudgedWithContent : Place::Judged;
    if (auto shared = shared_by(existing, place, judge)) return shared;
    if (auto shared = shared_above(existing, judge)) return shared;
    if (auto shared = someone_elses_link(*resolved, judge)) return shared;
    return shared_link_holders(*resolved, judge);
}

std::optional<SharedFolder> find_shared_inside(const fs::path& root, const fs::path& entry, uid_t user,
                                               const AccountDatabase& accounts) {
    const auto resolved_root = resolve_path(root);
    const auto resolved = resolve_path(entry);
    if (!resolved_root) return SharedFolder{root, SharedBy::Unknown, {}};
    if (!resolved) return SharedFolder{entry, SharedBy::Unknown, {}};
    return find_shared_inside(resolved_root->path, *resolved, user, accounts);
}

std::optional<SharedFolder> find_shared_inside(const fs::path& resolved_root, const ResolvedPath& resolved,
                                               uid_t user, const AccountDatabase& accounts) {
    const Judge judge = judge_for(user, accounts);
    const auto [root_end, entry_at] = std::ranges::mismatch(resolved_root, resolved.path);
    if (root_end != resolved_root.end()) return SharedFolder{resolved.path, SharedBy::Unknown, {}};
    // Each folder on the way down is judged as the folder a file is made in: nobody else may make,
    // rename or remove an entry there, nor hand down their access to what is made there.
    fs::path folder = resolved_root;
    if (auto shared = shared_by(folder, Place::JudgedWithContent, judge)) return shared;
    for (auto part = entry_at; part != resolved.path.end(); ++part) {
        if (part->empty()) continue;
        folder /= *part;
        if (auto shared = shared_by(folder, Place::JudgedWithContent, judge)) return shared;
    }
    if (auto shared = someone_elses_link(resolved, judge)) return shared;
    return shared_link_holders(resolved, judge);
}

std::optional<SharedFolder> find_shared_folder(const fs::path& folder) {
    return find_shared_folder(folder, ::geteuid(), system_account_database());
}

EntryJudge entry_judge(uid_t user, const AccountDatabase& accounts) {
    return [judge = judge_for(user, accounts)](const fs::path& entry,
                                               const struct stat& st) -> std::optional<SharedFolder> {
        if (st.st_uid != judge.user) {
            return SharedFolder{entry, SharedBy::Owner, account_text(st.st_uid, judge.accounts)};
        }
        if (S_ISLNK(st.st_mode)) return std::nullopt;
        const auto writers = writers_of(entry, st);
        if (!writers) return SharedFolder{entry, SharedBy::Unknown, {}};
        if (auto shared = someone_else_among(entry, *writers, st.st_uid, judge)) return shared;
        if (!S_ISDIR(st.st_mode)) return std::nullopt;
        const auto inheriting = default_writers_of(entry, st, judge);
        if (!inheriting) return SharedFolder{entry, SharedBy::Unknown, {}};
        auto handed_down = someone_else_among(entry, *inheriting, st.st_uid, judge);
        if (handed_down) handed_down->by_default_entries = true;
        return handed_down;
    };
}

std::optional<std::string> shared_folder_reason(const SharedFolder& shared) {
    if (shared.by_default_entries) {
        switch (shared.by) {
            case SharedBy::Group:
                return fmt::format("its default entries give group {} write access", shared.who);
            case SharedBy::User:
                return fmt::format("its default entries give user {} write access", shared.who);
            case SharedBy::Everyone:
                return "its default entries give everyone write access";
            case SharedBy::Owner:
            case SharedBy::Unknown:
                break;
        }
    }
    switch (shared.by) {
        case SharedBy::Owner:
            return fmt::format("it belongs to {}", shared.who);
        case SharedBy::Group:
            return fmt::format("group {} may write to it", shared.who);
        case SharedBy::User:
            return fmt::format("user {} may write to it", shared.who);
        case SharedBy::Everyone:
            return "everyone may write to it";
        case SharedBy::Unknown:
            break;
    }
    return std::nullopt;
}

std::string shared_folder_message(const SharedFolder& shared) {
    const std::string folder = path_display_text(shared.folder);
    const auto reason = shared_folder_reason(shared);
    if (!reason) return fmt::format("Can't check who may change {} - pick another folder", folder);
    // Removing the named entry with setfacl -x leaves its default twin, the one that counts here;
    // a folder still to be made inside is made private whatever the parent hands down.
    if (shared.by_default_entries) {
        return fmt::format(
            "Other users could change what is made in {} ({}) - remove the default entries (setfacl -k {}) or pick "
            "another folder (a new folder inside it will do)",
            folder, *reason, shell_quoted(folder));
    }
    if (shared.by == SharedBy::Owner) {
        return fmt::format("Other users can change {} ({}) - pick another folder", folder, *reason);
    }
    return fmt::format("Other users can change {} ({}) - pick another folder or remove their write access", folder,
                       *reason);
}

Result<void> check_folder_private(const fs::path& folder) {
    if (auto shared = find_shared_folder(folder)) return fail(AppError::invalid(shared_folder_message(*shared)));
    return {};
}

}  // namespace vorn
