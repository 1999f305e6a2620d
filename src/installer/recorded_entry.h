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

EntryStat entry_stat(const struct stat& st);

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

// `is` compared with its record `was`. A folder's own times and links move whenever an entry comes
// or goes, which the entries show by themselves; it stays the same folder as long as its inode does.
EntryChange compare_entry(const EntryStat& was, const EntryStat& is, const TreeIdentity& tree);

// Whether an entry found now that the record does not hold lies on another file system than its
// tree's root.
inline bool on_another_file_system(const EntryStat& is, const TreeIdentity& tree) {
    return is.dev != tree.root_device;
}

}  // namespace vorn
