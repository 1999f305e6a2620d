#pragma once

// What a file system keeps of a file across a mount, for what the launcher records across starts.
// A device number is handed out at mount (btrfs gives each subvolume one in the order of the
// mounts since boot, a drive gets the number of the block device it comes back on, NFS one per
// mount), so it names no file after a restart. FAT and exFAT have no inode numbers on disk: the
// kernel and FUSE make them up at each mount and whenever an inode is loaded again, and derive the
// change time from the last-write time at that load.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace vorn {

// statfs f_type of the file systems that do not keep all of a file's identity, or lack a lasting
// name of their own.
inline constexpr std::uint64_t kMsdosMagic = 0x4d44;      // FAT of every width, the kernel's vfat and msdos
inline constexpr std::uint64_t kExfatMagic = 0x2011BAB0;  // the kernel's exFAT
inline constexpr std::uint64_t kFuseMagic = 0x65735546;   // every FUSE file system, exFAT and NTFS drives among them
inline constexpr std::uint64_t kCifsMagic = 0xFF534D42;   // SMB shares
inline constexpr std::uint64_t kSmb2Magic = 0xFE534D42;

struct FileSystemKeeps {
    // A file keeps its inode number for as long as it exists.
    bool inode_numbers = true;
    // The change time is the kernel's own, kept on disk.
    bool change_times = true;
    // The grain of the last-write time the file system stores: a time taken while the file was
    // loaded may be finer, and comes back cut down to it.
    std::int64_t time_step_ns = 1;
};

// What the file system of type `type` (statfs's f_type) keeps.
FileSystemKeeps file_system_keeps(std::uint64_t type);

// What the file system `path` lies on keeps; all of it when that cannot be told.
FileSystemKeeps file_system_keeps_at(const std::filesystem::path& path);

// Whether two last-write times, in nanoseconds since 1970, are the same as the file system keeps them.
bool same_kept_time_in_steps(std::int64_t a, std::int64_t b, std::int64_t step_ns);
inline bool same_kept_time(std::int64_t a, std::int64_t b, const FileSystemKeeps& keeps) {
    return keeps.time_step_ns <= 1 ? a == b : same_kept_time_in_steps(a, b, keeps.time_step_ns);
}

}  // namespace vorn
