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

// Who may write a folder, as its access control list says: with extended entries the mode's group
// bits are only the mask, so the entries are read themselves. A file system without such lists
// gives one made from the mode.
struct Writers {
    bool everyone = false;
    std::vector<gid_t> groups;  // the owning group first, when it may write
    std::vector<uid_t> users;
};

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
    std::optional<gid_t> owning_group;
    std::vector<gid_t> named_groups;
    acl_entry_t entry = nullptr;
    for (int rc = ::acl_get_entry(acl.get(), ACL_FIRST_ENTRY, &entry); rc == 1;
         rc = ::acl_get_entry(acl.get(), ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permset = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permset) != 0) return std::nullopt;
        const int writes = ::acl_get_perm(permset, ACL_WRITE);
        if (writes < 0) return std::nullopt;
        if (tag == ACL_MASK) mask_writes = writes == 1;
        if (writes != 1) continue;
        if (tag == ACL_OTHER) writers.everyone = true;
        if (tag == ACL_GROUP_OBJ) owning_group = st.st_gid;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = ::acl_get_qualifier(entry);
            if (qualifier == nullptr) return std::nullopt;
            if (tag == ACL_USER) writers.users.push_back(*static_cast<uid_t*>(qualifier));
            if (tag == ACL_GROUP) named_groups.push_back(*static_cast<gid_t*>(qualifier));
            ::acl_free(qualifier);
        }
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

// Who else may change `folder` itself: its owner, when that is neither the user nor (for the
// folders above the one judged) root, or anyone but the user, root and the user's private group
// who may write it.
std::optional<SharedFolder> shared_by(const fs::path& folder, uid_t user, bool above, std::optional<gid_t> own_group,
                                      const AccountDatabase& accounts) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return SharedFolder{folder, SharedBy::Unknown, {}};
    if (st.st_uid != user && !(above && st.st_uid == kRootUid)) {
        return SharedFolder{folder, SharedBy::Owner, account_text(st.st_uid, accounts)};
    }
    // Above the folder judged, the sticky bit keeps whoever may write a folder off the entries
    // that are not theirs; in the folder judged they could still make the entries first.
    if (above && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
    const auto writers = writers_of(folder, st);
    if (!writers) return SharedFolder{folder, SharedBy::Unknown, {}};
    if (writers->everyone) return SharedFolder{folder, SharedBy::Everyone, {}};
    for (const gid_t gid : writers->groups) {
        if (gid != own_group) return SharedFolder{folder, SharedBy::Group, group_text(gid, accounts)};
    }
    for (const uid_t uid : writers->users) {
        if (uid != user && uid != st.st_uid) return SharedFolder{folder, SharedBy::User, account_text(uid, accounts)};
    }
    return std::nullopt;
}

// The existing `folder` and every folder above it, up to the root.
std::optional<SharedFolder> shared_on_the_way(const fs::path& folder, uid_t user, std::optional<gid_t> own_group,
                                              const AccountDatabase& accounts) {
    if (auto shared = shared_by(folder, user, false, own_group, accounts)) return shared;
    for (fs::path above = folder; above.has_relative_path();) {
        above = above.parent_path();
        if (auto shared = shared_by(above, user, true, own_group, accounts)) return shared;
    }
    return std::nullopt;
}

}  // namespace

const AccountDatabase& system_account_database() {
    static const AccountDatabase database{.account = system_account, .group = system_group};
    return database;
}

std::optional<SharedFolder> find_shared_folder(const fs::path& folder, uid_t user, const AccountDatabase& accounts) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    const fs::path existing = nearest_existing_ancestor(normalize_path_lexically(absolute));
    const std::optional<gid_t> own_group = private_group_of(user, accounts);
    if (auto shared = shared_on_the_way(existing, user, own_group, accounts)) return shared;
    // A link on the way leads elsewhere: the folders the files really land in count as well.
    const fs::path real = fs::canonical(existing, ec);
    if (ec) return SharedFolder{existing, SharedBy::Unknown, {}};
    if (real == existing) return std::nullopt;
    return shared_on_the_way(real, user, own_group, accounts);
}

std::optional<SharedFolder> find_shared_folder(const fs::path& folder) {
    return find_shared_folder(folder, ::geteuid(), system_account_database());
}

std::string shared_folder_message(const SharedFolder& shared) {
    const std::string folder = path_display_text(shared.folder);
    switch (shared.by) {
        case SharedBy::Owner:
            return fmt::format("Other users can change {} (it belongs to {}) - pick another folder", folder,
                               shared.who);
        case SharedBy::Group:
            return fmt::format(
                "Other users can change {} (group {} may write to it) - pick another folder or remove their write access",
                folder, shared.who);
        case SharedBy::User:
            return fmt::format(
                "Other users can change {} (user {} may write to it) - pick another folder or remove their write access",
                folder, shared.who);
        case SharedBy::Everyone:
            return fmt::format(
                "Other users can change {} (everyone may write to it) - pick another folder or remove their write access",
                folder);
        case SharedBy::Unknown:
            break;
    }
    return fmt::format("Can't check who may change {} - pick another folder", folder);
}

Result<void> check_folder_private(const fs::path& folder) {
    if (auto shared = find_shared_folder(folder)) return fail(AppError::invalid(shared_folder_message(*shared)));
    return {};
}

}  // namespace vorn
