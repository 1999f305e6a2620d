#pragma once

// What names a file system across mounts, restarts and replugs, so that the launcher tells the
// file system it recorded a tree on from another one mounted in its place. A device number is
// handed out at mount and names nothing after one (see lasting_identity.h); these last:
// - ext4 and btrfs: statfs's f_fsid, which ext4 derives from the file system's UUID and btrfs from
//   its UUID and the subvolume's own id, so that each subvolume has its own;
// - other file systems that keep a UUID in their superblock (xfs): FS_IOC_GETFSUUID;
// - FAT, exFAT, NTFS and whatever else lies on a block device: the volume serial or UUID of the
//   mount's source device, through udev's /dev/disk/by-uuid or libblkid where udev made no links;
// - NFS, SMB and other FUSE file systems: their type and the mount's source.
// Anything else (tmpfs, overlays) has nothing that lasts, and is known by no identity.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct FileSystemIdentity {
    enum class Kind {
        // The file system names itself: `text` says how ("fsid:", "volume:" or "share:" and the name).
        Known,
        // A file system that keeps nothing that lasts across a mount: no identity to compare.
        None,
        // One that has a lasting name, which could not be read now (the mount table or the volume
        // could not be read).
        Unreadable,
    };
    Kind kind = Kind::None;
    std::string text;
    // statfs's f_type; 0 where statfs failed.
    std::uint64_t type = 0;
};

// The identity of the file system `path` lies on. Blocking: it may read the mount table (unless
// `mount_table`, its text read a moment ago, is given) and, once for each block device and medium,
// the volume's superblock.
FileSystemIdentity file_system_identity(const std::filesystem::path& path,
                                        const std::optional<std::string>& mount_table = std::nullopt);

// Whether a file system of statfs type `type` names itself as `identity` does: "fsid:" only ext4 and
// btrfs, "share:" only network shares and FUSE, "volume:" any other that lies on a block device.
// A folder on another type lies on another file system, whatever name it has.
bool may_be_named_as(std::uint64_t type, std::string_view identity);

// The text of /proc/self/mountinfo; none when it cannot be read. Blocking.
std::optional<std::string> read_mount_table();

// The mount points of every line of a mount table, its escapes undone, in the table's order.
std::vector<std::filesystem::path> mount_points_in(std::string_view mountinfo);

// How the user tells a drive from another: the label a file manager shows, and the serial or UUID
// as blkid and the file manager's properties show it. Empty where it has none or it can't be read.
struct DriveName {
    std::string label;
    std::string serial;
};

// The name of the drive `path` lies on, whose file system names itself `identity`. Blocking: it
// may read the volume's superblock.
DriveName drive_name(const std::filesystem::path& path, const FileSystemIdentity& identity);

// A volume's name as `volume_name_text` keeps it, written as blkid shows it: a FAT or exFAT serial
// as "ABCD-1234", an NTFS one as 16 digits in upper case, a UUID in its five groups. Empty for one
// made only of zeros (`names_no_drive`).
std::string volume_serial_text(std::string_view name);

// Whether a serial or UUID, as blkid or `volume_serial_text` writes it, tells the user no drive: one
// made only of zeros is what every drive formatted without one carries.
bool names_no_drive(std::string_view serial);

// A drive's label as a sentence can show it: no control, format or separator characters, no space
// at either end, not too long. The label a drive's maker gave it may be anything.
std::string drive_label_text(std::string_view raw);

// Whether `path` is the root of a mount.
bool is_mount_root(const std::filesystem::path& path);

// Whether `path` is the top of a btrfs subvolume that is not mounted there: a folder of the
// subvolume that holds it, in appearance, with a device number of its own.
bool is_btrfs_subvolume_in_place(const std::filesystem::path& path);

// One line of /proc/self/mountinfo, its escapes ("\040" for a space) undone.
struct MountInfoLine {
    std::uint64_t mount_id = 0;
    std::string type;
    std::string source;
};

// The line of the mount `mount_id` in the text of /proc/self/mountinfo; none when it holds none
// or the line does not read.
std::optional<MountInfoLine> find_mount(std::string_view mountinfo, std::uint64_t mount_id);

// A volume's serial or UUID as blkid and udev write it ("ABCD-1234", "0d1f...-..."), or the bytes
// of FS_IOC_GETFSUUID in hex, as one text: hex digits in lower case, nothing else. None when it
// holds nothing else than hex digits and dashes, or nothing at all.
std::optional<std::string> volume_name_text(std::string_view uuid);

}  // namespace vorn
