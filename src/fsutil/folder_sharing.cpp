#include "fsutil/folder_sharing.h"

#include <endian.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "fsutil/change_time.h"
#include "fsutil/entry_settled.h"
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
// Where the kernel keeps an entry's access control lists, one extended attribute each.
constexpr const char* kAccessListAttribute = "system.posix_acl_access";
constexpr const char* kDefaultListAttribute = "system.posix_acl_default";
// The kernel's form of such a list: a 4-byte version, then 8 bytes an entry (tag, permissions, id),
// little-endian.
constexpr std::uint32_t kListVersion = 2;
constexpr std::size_t kListHeaderBytes = 4;
constexpr std::size_t kListEntryBytes = 8;
// Room for a list of 127 entries, far more than anyone sets; a longer one is read on the heap.
constexpr std::size_t kListBufferBytes = 1024;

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

// A list as the kernel keeps it: the entries that grant write, and whether its mask does. `kept`
// is false when the entry has no such list, or its file system keeps none.
struct AccessList {
    bool kept = false;
    std::vector<WritingEntry> writing;
    bool mask_writes = true;
};

template <typename Number>
Number little_endian_at(std::span<const unsigned char> bytes, std::size_t at) {
    Number value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    if constexpr (sizeof value == 2) return le16toh(value);
    return le32toh(value);
}

// The list in the kernel's form; none when it is not that form.
std::optional<AccessList> access_list_from(std::span<const unsigned char> bytes) {
    if (bytes.size() < kListHeaderBytes || (bytes.size() - kListHeaderBytes) % kListEntryBytes != 0) {
        return std::nullopt;
    }
    if (little_endian_at<std::uint32_t>(bytes, 0) != kListVersion) return std::nullopt;
    AccessList list{.kept = true, .writing = {}, .mask_writes = true};
    for (std::size_t at = kListHeaderBytes; at < bytes.size(); at += kListEntryBytes) {
        const acl_tag_t tag = little_endian_at<std::uint16_t>(bytes, at);
        const bool writes = (little_endian_at<std::uint16_t>(bytes, at + 2) & ACL_WRITE) != 0;
        const id_t id = little_endian_at<std::uint32_t>(bytes, at + 4);
        switch (tag) {
            case ACL_USER_OBJ:
            case ACL_USER:
            case ACL_GROUP_OBJ:
            case ACL_GROUP:
            case ACL_OTHER:
                if (writes) list.writing.push_back(WritingEntry{.tag = tag, .id = id});
                break;
            case ACL_MASK:
                list.mask_writes = writes;
                break;
            default:
                return std::nullopt;
        }
    }
    return list;
}

// Whether a link at the end of a path is followed, or is the entry judged itself.
enum class EndLink { Followed, Taken };

// The list `attribute` of `entry`, read in one system call (a long one in three); none when it
// cannot be read.
std::optional<AccessList> read_access_list(const fs::path& entry, const char* attribute, EndLink end) {
    const auto get = [&](void* into, std::size_t size) {
        return end == EndLink::Followed ? ::getxattr(entry.c_str(), attribute, into, size)
                      : ::lgetxattr(entry.c_str(), attribute, into, size);
    };
    std::array<unsigned char, kListBufferBytes> buffer{};
    ssize_t got = get(buffer.data(), buffer.size());
    if (got >= 0) return access_list_from(std::span(buffer.data(), static_cast<std::size_t>(got)));
    std::vector<unsigned char> longer;
    while (got < 0 && errno == ERANGE) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) break;
        longer.resize(static_cast<std::size_t>(size));
        got = get(longer.data(), longer.size());
    }
    if (got >= 0) return access_list_from(std::span(longer.data(), static_cast<std::size_t>(got)));
    if (errno == ENODATA || errno == ENOTSUP || errno == ENOSYS) return AccessList{};
    return std::nullopt;
}

// Who may write an entry with no access list, as its mode `st` says.
Writers writers_by_mode(const struct stat& st) {
    Writers writers;
    writers.everyone = (st.st_mode & S_IWOTH) != 0;
    if ((st.st_mode & S_IWGRP) != 0) writers.groups.push_back(st.st_gid);
    return writers;
}

// Who may write `entry`, as `st` (taken as `end` says) and its access control list say. `listed`
// is set when the entry has a list that was read.
std::optional<Writers> writers_of(const fs::path& entry, const struct stat& st, EndLink end, bool* listed = nullptr) {
    Writers writers;
    writers.everyone = (st.st_mode & S_IWOTH) != 0;
    // The group bits are the list's mask when the entry has one, and its owning group's access when
    // it has none: without write there, nobody but the owner and everyone may write, whatever the
    // list holds, so it need not be read. The other bits are the list's entry for everyone.
    if ((st.st_mode & S_IWGRP) == 0) return writers;
    const auto list = read_access_list(entry, kAccessListAttribute, end);
    if (!list) return std::nullopt;
    if (!list->kept) return writers_by_mode(st);
    if (listed) *listed = true;
    writers.everyone = false;
    std::optional<gid_t> owning_group;
    std::vector<gid_t> named_groups;
    for (const WritingEntry& written : list->writing) {
        if (written.tag == ACL_OTHER) writers.everyone = true;
        if (written.tag == ACL_GROUP_OBJ) owning_group = st.st_gid;
        if (written.tag == ACL_USER) writers.users.push_back(static_cast<uid_t>(written.id));
        if (written.tag == ACL_GROUP) named_groups.push_back(static_cast<gid_t>(written.id));
    }
    // The mask bounds every entry of the group class: the owning group and the named ones.
    if (!list->mask_writes) {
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
std::optional<Writers> default_writers_of(const fs::path& folder, const struct stat& st, const Judge& judge,
                                          EndLink end, bool* listed = nullptr) {
    Writers writers;
    const auto list = read_access_list(folder, kDefaultListAttribute, end);
    if (!list) return std::nullopt;
    if (list->kept && listed) *listed = true;
    const gid_t new_entries_group =
        (st.st_mode & S_ISGID) != 0 || !judge.primary_group ? st.st_gid : *judge.primary_group;
    for (const WritingEntry& written : list->writing) {
        if (written.tag == ACL_OTHER) writers.everyone = true;
        if (written.tag == ACL_GROUP_OBJ) writers.groups.insert(writers.groups.begin(), new_entries_group);
        if (written.tag == ACL_USER) writers.users.push_back(static_cast<uid_t>(written.id));
        if (written.tag == ACL_GROUP) writers.groups.push_back(static_cast<gid_t>(written.id));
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

std::int64_t nanoseconds_of(const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// The entries of the user's that a judgment found trusted with no access list (nor, for a folder, a
// default list) where its mode made it read one, by device and inode, with the change time and mode
// they had then. Setting or removing a list moves the entry's change time, which only the kernel
// sets, so while both still match, the lists are still absent and need no second read: a walk of
// thousands of group-writable entries would otherwise read each one's list at every launch and
// every game's end. Only entries whose change time is sure to move with their next change are kept
// (`change_time_settled`), so that a list set within the same clock tick, or within the same second
// on a file system that keeps whole seconds, is never missed. Who the user is and which group is
// theirs alone are asked anew at each judgment: only the reads are spared.
class ListlessEntries {
public:
    bool holds(const struct stat& st) {
        std::lock_guard hold(lock_);
        const auto found = entries_.find(Key{st.st_dev, st.st_ino});
        return found != entries_.end() && found->second.ctime_ns == nanoseconds_of(st.st_ctim) &&
               found->second.mode == st.st_mode;
    }

    // `read_at`: the wall clock before the entry's lists were read.
    void note(const struct stat& st, std::int64_t read_at) {
        if (!change_time_settled(st.st_ctim, read_at)) return;
        std::lock_guard hold(lock_);
        // A bound far above any install; a launcher that outgrows it starts over.
        if (entries_.size() >= kMostEntries) entries_.clear();
        entries_.insert_or_assign(Key{st.st_dev, st.st_ino}, Seen{nanoseconds_of(st.st_ctim), st.st_mode});
    }

private:
    static constexpr std::size_t kMostEntries = std::size_t{1} << 20;
    struct Key {
        dev_t dev;
        ino_t ino;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(key.ino) * 0x9E3779B97F4A7C15ULL ^
                                              static_cast<std::uint64_t>(key.dev));
        }
    };
    struct Seen {
        std::int64_t ctime_ns;
        mode_t mode;
    };
    std::mutex lock_;
    std::unordered_map<Key, Seen, KeyHash> entries_;
};

ListlessEntries& listless_entries() {
    static ListlessEntries entries;
    return entries;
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
    const auto writers = writers_of(folder, st, EndLink::Followed);
    if (!writers) return SharedFolder{folder, SharedBy::Unknown, {}};
    if (auto shared = someone_else_among(folder, *writers, st.st_uid, judge)) return shared;
    if (place != Place::JudgedWithContent || !S_ISDIR(st.st_mode)) return std::nullopt;
    const auto inheriting = default_writers_of(folder, st, judge, EndLink::Followed);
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

namespace {

// `entry_judge`'s verdict, with the access control lists of `entry` read as `end` says.
std::optional<SharedFolder> judged_entry(const fs::path& entry, const struct stat& st, const Judge& judge,
                                         EndLink end) {
    if (st.st_uid != judge.user) return SharedFolder{entry, SharedBy::Owner, account_text(st.st_uid, judge.accounts)};
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    // Lists known to be absent since the entry last changed are not read again: its mode alone
    // then says who may write, as it does for an entry without them.
    const bool known_listless = listless_entries().holds(st);
    // A list set once they are read must find the change time moved for the verdict to be kept.
    const std::int64_t read_at = known_listless ? 0 : wall_clock_ns();
    bool listed = false;
    const auto writers = known_listless ? std::optional(writers_by_mode(st)) : writers_of(entry, st, end, &listed);
    if (!writers) return SharedFolder{entry, SharedBy::Unknown, {}};
    if (auto shared = someone_else_among(entry, *writers, st.st_uid, judge)) return shared;
    if (S_ISDIR(st.st_mode) && !known_listless) {
        const auto inheriting = default_writers_of(entry, st, judge, end, &listed);
        if (!inheriting) return SharedFolder{entry, SharedBy::Unknown, {}};
        auto handed_down = someone_else_among(entry, *inheriting, st.st_uid, judge);
        if (handed_down) handed_down->by_default_entries = true;
        if (handed_down) return handed_down;
    }
    if (!known_listless && !listed) listless_entries().note(st, read_at);
    return std::nullopt;
}

}  // namespace

std::optional<SharedFolder> judge_open_entry(int fd, const fs::path& shown) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SharedFolder{shown, SharedBy::Unknown, {}};
    // The descriptor's name in /proc leads to what is open, whatever `shown` leads to now.
    const fs::path open_entry = fmt::format("/proc/self/fd/{}", fd);
    auto found = judged_entry(open_entry, st, judge_for(::geteuid(), system_account_database()), EndLink::Followed);
    if (found) found->folder = shown;
    return found;
}

EntryJudge entry_judge(uid_t user, const AccountDatabase& accounts) {
    return [judge = judge_for(user, accounts)](const fs::path& entry, const struct stat& st) {
        return judged_entry(entry, st, judge, EndLink::Taken);
    };
}

bool settled_by_mode(uid_t user, const struct stat& st) {
    if (st.st_uid != user || S_ISDIR(st.st_mode)) return false;
    return S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

SettledEntry entry_settled(uid_t user, const AccountDatabase& accounts) {
    // The user's private group is looked up at the first file that needs it: most walks meet none.
    return [user, &accounts, own_group = std::optional<std::optional<gid_t>>()](const struct stat& st) mutable {
        if (settled_by_mode(user, st)) return true;
        if (st.st_uid != user || S_ISLNK(st.st_mode) || (st.st_mode & S_IWOTH) != 0) return false;
        // As `judged_entry` takes a remembered entry: its mode alone says who may write it.
        if ((st.st_mode & S_IWGRP) != 0) {
            if (!own_group) own_group = private_group_of(user, accounts);
            if (!*own_group || st.st_gid != **own_group) return false;
        }
        return listless_entries().holds(st);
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
