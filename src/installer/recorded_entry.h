#pragma once

// One entry of the install's record, and how an entry found now compares with it.

#include <sys/stat.h>

#include <cstdint>

#include "fsutil/lasting_identity.h"

namespace vorn {

// One entry as `lstat` finds it. The device number is kept as found, but only ever compared with
// its tree root's of the same walk: it says whether the entry lies on the root's file system.
struct EntryStat {
    std::uint64_t mode = 0;
    std::uint64_t uid = 0;
    std::uint64_t nlink = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    // Put there by the game while it ran, not by the install: Verify files sets it aside, and the
    // game may change it again while it runs.
    bool game = false;
};

inline EntryStat entry_stat(const struct stat& st) {
    const auto nanoseconds = [](const timespec& at) {
        return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(at.tv_nsec);
    };
    return EntryStat{.mode = st.st_mode,
                     .uid = st.st_uid,
                     .nlink = st.st_nlink,
                     .dev = st.st_dev,
                     .ino = st.st_ino,
                     .size = static_cast<std::uint64_t>(st.st_size),
                     .mtime_ns = nanoseconds(st.st_mtim),
                     .ctime_ns = nanoseconds(st.st_ctim)};
}

// A tree as its record saw it and as it is now: the device numbers of its root then and now, which
// tell the entries that lie on another file system (one mounted inside the tree), and what the
// file system it lies on now keeps of a file.
struct TreeIdentity {
    std::uint64_t recorded_root_device = 0;
    std::uint64_t root_device = 0;
    FileSystemKeeps keeps;
};

// How an entry found now differs from its record.
enum class EntryChange {
    Same,
    // Written, its mode, owner or links changed.
    Changed,
    // Another entry in its place: another inode, another type, or a file system mounted there at
    // the record and gone now.
    Replaced,
    // It lies on another file system than its tree's root, and did not at the record.
    Mounted,
};

// Whether an entry found now lies on another file system than its tree's root.
inline bool on_another_file_system(const EntryStat& is, const TreeIdentity& tree) {
    return is.dev != tree.root_device;
}

// `is` compared with its record `was`. A folder's own times and links move whenever an entry comes
// or goes, which the entries show by themselves; it stays the same folder as long as its inode does.
// Inline: a launch compares every entry of its trees.
inline EntryChange compare_entry(const EntryStat& was, const EntryStat& is, const TreeIdentity& tree) {
    // The game's own entries are taken only where they lay on the root's file system, whatever
    // number the mount had at the game's end: records of earlier versions hold that number.
    const bool was_inside = was.game || was.dev == tree.recorded_root_device;
    const bool is_inside = !on_another_file_system(is, tree);
    if (was_inside && !is_inside) return EntryChange::Mounted;
    if (was_inside != is_inside || (was.mode & S_IFMT) != (is.mode & S_IFMT)) return EntryChange::Replaced;
    if (tree.keeps.inode_numbers && was.ino != is.ino) return EntryChange::Replaced;
    if (was.uid != is.uid) return EntryChange::Changed;
    if (S_ISDIR(was.mode)) return EntryChange::Same;
    const bool same = was.mode == is.mode && was.nlink == is.nlink && was.size == is.size &&
                      same_kept_time(was.mtime_ns, is.mtime_ns, tree.keeps) &&
                      (!tree.keeps.change_times || was.ctime_ns == is.ctime_ns);
    return same ? EntryChange::Same : EntryChange::Changed;
}

}  // namespace vorn
