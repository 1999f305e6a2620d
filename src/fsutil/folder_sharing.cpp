#include "fsutil/folder_sharing.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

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

// The walk through the account database is one state per process.
std::mutex& account_walk_mutex() {
    static std::mutex walk;
    return walk;
}

// Every account whose primary group is `gid`; none when the walk breaks off, since a missed
// account would make the group look like one's own.
std::optional<std::vector<uid_t>> accounts_with_primary_group(gid_t gid) {
    std::lock_guard hold(account_walk_mutex());
    std::vector<uid_t> found;
    std::vector<char> buffer(kFirstRecordBuffer);
    ::setpwent();
    int rc = 0;
    for (;;) {
        struct passwd entry {};
        struct passwd* next = nullptr;
        rc = read_with_buffer(buffer, [&](std::vector<char>& b) {
            return ::getpwent_r(&entry, b.data(), b.size(), &next);
        });
        if (rc != 0 || next == nullptr) break;
        if (next->pw_gid == gid) found.push_back(next->pw_uid);
    }
    ::endpwent();
    if (rc != ENOENT && rc != 0) return std::nullopt;
    return found;
}

std::optional<GroupHolders> system_group(gid_t gid) {
    std::vector<char> buffer(kFirstRecordBuffer);
    struct group entry {};
    struct group* found = nullptr;
    const int rc = read_with_buffer(buffer, [&](std::vector<char>& b) {
        return ::getgrgid_r(gid, &entry, b.data(), b.size(), &found);
    });
    if (rc != 0 || found == nullptr) return std::nullopt;
    GroupHolders holders{.name = entry.gr_name, .primary_of = {}, .members = {}};
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        holders.members.emplace_back(*member);
    }
    auto primary = accounts_with_primary_group(gid);
    if (!primary) return std::nullopt;
    holders.primary_of = std::move(*primary);
    return holders;
}

std::optional<std::string> system_account_name(uid_t uid) {
    std::vector<char> buffer(kFirstRecordBuffer);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = read_with_buffer(buffer, [&](std::vector<char>& b) {
        return ::getpwuid_r(uid, &entry, b.data(), b.size(), &found);
    });
    if (rc != 0 || found == nullptr) return std::nullopt;
    return std::string(entry.pw_name);
}

// Whether the group holds nobody but the folder's owner: no other account has it as its primary
// group, and its member list is empty or names only the owner.
bool group_holds_only(const GroupHolders& group, uid_t owner, const AccountDatabase& accounts) {
    if (std::ranges::any_of(group.primary_of, [owner](uid_t uid) { return uid != owner; })) return false;
    if (group.members.empty()) return true;
    const auto name = accounts.account_name(owner);
    return name && std::ranges::all_of(group.members, [&name](const std::string& m) { return m == *name; });
}

// Who else may change `folder` itself: its owner, when that is neither the user nor (for the
// folders above the one judged) root, or those its mode lets write it.
std::optional<SharedFolder> shared_by(const fs::path& folder, uid_t user, bool root_may_own,
                                      const AccountDatabase& accounts) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return SharedFolder{folder, SharedBy::Unknown, {}};
    if (st.st_uid != user && !(root_may_own && st.st_uid == kRootUid)) {
        auto name = accounts.account_name(st.st_uid);
        return SharedFolder{folder, SharedBy::Owner, name ? *name : std::to_string(st.st_uid)};
    }
    // The sticky bit keeps whoever may write the folder off the entries that are not theirs.
    if ((st.st_mode & S_ISVTX) != 0) return std::nullopt;
    if ((st.st_mode & S_IWOTH) != 0) return SharedFolder{folder, SharedBy::Everyone, {}};
    if ((st.st_mode & S_IWGRP) == 0) return std::nullopt;
    const auto group = accounts.group(st.st_gid);
    if (group && group_holds_only(*group, st.st_uid, accounts)) return std::nullopt;
    return SharedFolder{folder, SharedBy::Group, group ? group->name : std::to_string(st.st_gid)};
}

// The existing `folder` and every folder above it, up to the root.
std::optional<SharedFolder> shared_on_the_way(const fs::path& folder, uid_t user, const AccountDatabase& accounts) {
    if (auto shared = shared_by(folder, user, false, accounts)) return shared;
    for (fs::path above = folder; above.has_relative_path();) {
        above = above.parent_path();
        if (auto shared = shared_by(above, user, true, accounts)) return shared;
    }
    return std::nullopt;
}

}  // namespace

const AccountDatabase& system_account_database() {
    static const AccountDatabase database{.group = system_group, .account_name = system_account_name};
    return database;
}

std::optional<SharedFolder> find_shared_folder(const fs::path& folder, uid_t user, const AccountDatabase& accounts) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    const fs::path existing = nearest_existing_ancestor(normalize_path_lexically(absolute));
    if (auto shared = shared_on_the_way(existing, user, accounts)) return shared;
    // A link on the way leads elsewhere: the folders the files really land in count as well.
    const fs::path real = fs::canonical(existing, ec);
    if (ec) return SharedFolder{existing, SharedBy::Unknown, {}};
    if (real == existing) return std::nullopt;
    return shared_on_the_way(real, user, accounts);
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
