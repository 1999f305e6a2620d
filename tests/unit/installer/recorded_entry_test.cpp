/*
 * Checks how `compare_entry` tells an untouched file from a changed, replaced or mounted-over one
 * when device numbers, inodes and times may differ for reasons of the file system alone. Each case
 * starts from two equal `EntryStat` values, one as recorded and one as found now, and alters them.
 * A `TreeIdentity` supplies the root's device then and now, and what `file_system_keeps` says of
 * the file system's type. The device numbers are therefore read relative to the root, and the
 * inode and times only as far as that type preserves them.
 */
#include "installer/recorded_entry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>


namespace vorn {
namespace {

// statfs types of the file systems whose numbers come and go.
constexpr std::uint64_t kExt4 = 0xEF53;
constexpr std::uint64_t kBtrfs = 0x9123683E;
constexpr std::uint64_t kNfs = 0x6969;
constexpr std::uint64_t kFat = 0x4d44;
constexpr std::uint64_t kExfat = 0x2011BAB0;
// exFAT appears under two types: `kExfat` when the kernel's driver serves it and this one when it
// is mounted through FUSE.
constexpr std::uint64_t kFuse = 0x65735546;

// Both the recorded root and the recorded file sit on this device. A recorded entry with another
// number was therefore on a mount of its own, unless it is marked `game`.
constexpr std::uint64_t kRootDevice = 42;
constexpr std::int64_t kSecond = 1'000'000'000;

// A file of the build as the install recorded it, with the tree's root on device 42.
EntryStat recorded_file() {
    // The fraction of the last-write time is finer than 10 ms on purpose, so that the exFAT case
    // can cut it down. The change time lies about a second later, so setting it equal to the
    // last-write time is a real difference.
    return EntryStat{.mode = S_IFREG | 0755,
                     .uid = 1000,
                     .nlink = 1,
                     .dev = kRootDevice,
                     .ino = 9,
                     .size = 4096,
                     .mtime_ns = 1'700'000'000 * kSecond + 123'456'789,
                     .ctime_ns = 1'700'000'001 * kSecond + 5};
}

TEST(RecordedEntry, AnEntryIsJudgedByWhatItsFileSystemKeepsAcrossAMount) {
    struct Case {
        const char* label;
        std::uint64_t file_system;
        // The tree's root's device number now (it was 42 at the record).
        std::uint64_t root_device;
        // Gets both sides, since some cases need a different record and not only a different
        // present state.
        std::function<void(EntryStat& was, EntryStat& is)> change;
        EntryChange expected;
    };
    // Moves the entry alone; the root's present device is the case's `root_device`. With both at
    // 44 the whole tree came back under a new number, while an entry at 45 under a root at 44 is a
    // mount of its own.
    const auto on_device = [](std::uint64_t device) { return [device](EntryStat&, EntryStat& is) { is.dev = device; }; };
    const auto inode = [](std::uint64_t ino) { return [ino](EntryStat&, EntryStat& is) { is.ino = ino; }; };
    const Case cases[] = {
        {"as recorded", kExt4, kRootDevice, [](EntryStat&, EntryStat&) {}, EntryChange::Same},
        {"a btrfs subvolume mounted again with another device number", kBtrfs, 44, on_device(44), EntryChange::Same},
        {"an ext4 drive back on another block device", kExt4, 1794, on_device(1794), EntryChange::Same},
        {"an NFS home mounted again", kNfs, 77, on_device(77), EntryChange::Same},
        {"exFAT through FUSE mounted again: inode made up anew", kFuse, 50, [](EntryStat&, EntryStat& is) {
             is.dev = 50;
             is.ino = 5;
         },
         EntryChange::Same},
        {"FAT through the kernel: inode made up, change time taken from the last write at load", kFat, kRootDevice,
         [](EntryStat&, EntryStat& is) {
             // The inode goes from 9 to 38 and the change time drops back to the last-write time,
             // yet the entry is the same: on FAT neither counts as evidence.
             is.ino = 38;
             is.ctime_ns = is.mtime_ns;
         },
         EntryChange::Same},
        {"exFAT through the kernel: the last-write time back from the disk in steps of 10 ms", kExfat, kRootDevice,
         [](EntryStat&, EntryStat& is) {
             is.ino = 38;
             // Takes the fraction from .123456789 to .120000000 of a second, which is the same 10
             // ms step, so the file still counts as unchanged.
             is.mtime_ns -= 3'456'789;
             is.ctime_ns = is.mtime_ns;
         },
         EntryChange::Same},
        {"FAT: the last-write time in another two-second step", kFat, kRootDevice,
         [](EntryStat&, EntryStat& is) { is.mtime_ns += 2 * kSecond; }, EntryChange::Changed},
        {"exFAT: the last-write time in another 10 ms step", kExfat, kRootDevice,
         [](EntryStat&, EntryStat& is) { is.mtime_ns += 10'000'000; }, EntryChange::Changed},
        {"FAT: written to another size", kFat, kRootDevice, [](EntryStat&, EntryStat& is) { is.size += 1; },
         EntryChange::Changed},
        {"FUSE: the change time its driver reports moved", kFuse, kRootDevice,
         [](EntryStat&, EntryStat& is) { is.ctime_ns += 1; }, EntryChange::Changed},
        {"ext4: the change time moved (a chmod and back)", kExt4, kRootDevice,
         [](EntryStat&, EntryStat& is) { is.ctime_ns += 1; }, EntryChange::Changed},
        {"btrfs: the change time moved on another device number", kBtrfs, 44, [](EntryStat&, EntryStat& is) {
             is.dev = 44;
             // The move from device 42 to 44 is explained by the root's own move, but one
             // nanosecond on the change time is not, and btrfs keeps that time.
             is.ctime_ns += 1;
         },
         EntryChange::Changed},
        {"ext4: another owner", kExt4, kRootDevice, [](EntryStat&, EntryStat& is) { is.uid = 0; }, EntryChange::Changed},
        {"ext4: another inode in its place", kExt4, kRootDevice, inode(10), EntryChange::Replaced},
        {"btrfs: another inode in its place on another device number", kBtrfs, 44, [](EntryStat&, EntryStat& is) {
             is.dev = 44;
             // A new device number does not excuse a new inode on btrfs, so 9 becoming 10 means
             // another file.
             is.ino = 10;
         },
         EntryChange::Replaced},
        {"FAT: a folder in the file's place", kFat, kRootDevice,
         [](EntryStat&, EntryStat& is) { is.mode = S_IFDIR | 0755; }, EntryChange::Replaced},
        {"a file system mounted at the entry", kExt4, kRootDevice, on_device(7), EntryChange::Mounted},
        {"a file system mounted at the entry of a tree whose root came back on another device", kBtrfs, 44,
         on_device(45), EntryChange::Mounted},
        {"the file system mounted there at the record is gone", kExt4, kRootDevice,
         [](EntryStat& was, EntryStat&) { was.dev = 7; }, EntryChange::Replaced},
        {"the game's own entry an earlier version took with the device number of its mount then", kExt4, 1794,
         [](EntryStat& was, EntryStat& is) {
             // The recorded 1793 matches neither the recorded root, 42, nor the present device.
             // For an entry with `game` set that is no sign of a lost mount: being on the root's
             // device now, 1794, is enough. Without the flag, the case above gives Replaced.
             was.game = true;
             was.dev = 1793;
             is.dev = 1794;
         },
         EntryChange::Same},
        {"the game's own entry an earlier version took, on the root's device now, written since", kBtrfs, kRootDevice,
         [](EntryStat& was, EntryStat& is) {
             was.game = true;
             was.dev = 44;
             // The old device number is forgiven, but the size is still compared: 4096 has become
             // 4097.
             is.size += 1;
         },
         EntryChange::Changed},
        {"the game's own entry, a file system mounted there now", kExt4, kRootDevice,
         [](EntryStat& was, EntryStat& is) {
             was.game = true;
             was.dev = 1793;
             // The flag excuses only the recorded number. Device 7 is not the root's 42, so
             // something is mounted there now.
             is.dev = 7;
         },
         EntryChange::Mounted},
        {"the file system mounted there at the record, there again on another device", kBtrfs, 44,
         [](EntryStat& was, EntryStat& is) {
             // Device 7 differed from the root's 42 at the record and 8 differs from its 44 now.
             // The entry was a mount both times, so the new number alone is no change.
             was.dev = 7;
             is.dev = 8;
         },
         EntryChange::Same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both sides start out equal, so the case's `change` and its two root device numbers are
        // all that can move the verdict.
        EntryStat was = recorded_file();
        EntryStat is = recorded_file();
        c.change(was, is);
        const TreeIdentity tree{.recorded_root_device = kRootDevice,
                                .root_device = c.root_device,
                                .keeps = file_system_keeps(c.file_system)};
        EXPECT_EQ(compare_entry(was, is, tree), c.expected);
    }
}

// A folder's times and links move with every entry that comes or goes; those show by themselves.
TEST(RecordedEntry, AFolderIsTheSameFolderAsLongAsItsInodeIs) {
    EntryStat was = recorded_file();
    was.mode = S_IFDIR | 0755;
    EntryStat is = was;
    // For a file on ext4 the moved change time alone would give Changed; for a folder none of
    // these four fields counts.
    is.nlink = 3;
    is.size = 8192;
    is.mtime_ns += kSecond;
    is.ctime_ns += kSecond;
    const TreeIdentity ext4{.recorded_root_device = kRootDevice, .root_device = kRootDevice,
                            .keeps = file_system_keeps(kExt4)};
    EXPECT_EQ(compare_entry(was, is, ext4), EntryChange::Same);
    // The inode is the one thing that decides here, and ext4 keeps it across mounts.
    is.ino = 10;
    EXPECT_EQ(compare_entry(was, is, ext4), EntryChange::Replaced);
    // The same two records, with inodes 9 and 10, judged as FAT: inodes there are made up at each
    // mount, so the difference proves nothing and the folder passes as the same.
    const TreeIdentity fat{.recorded_root_device = kRootDevice, .root_device = kRootDevice,
                           .keeps = file_system_keeps(kFat)};
    EXPECT_EQ(compare_entry(was, is, fat), EntryChange::Same);
}

}  // namespace
}  // namespace vorn
