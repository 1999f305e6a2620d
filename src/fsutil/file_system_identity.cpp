#include "fsutil/file_system_identity.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/lasting_identity.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// statfs f_type of the file systems named by their f_fsid.
constexpr std::uint64_t kExt4Magic = 0xEF53;  // ext2 and ext3 too
constexpr std::uint64_t kBtrfsMagic = 0x9123683E;
// ... of the network file systems, named by the mount's source.
constexpr std::uint64_t kNfsMagic = 0x6969;
// ... of NTFS, which like FAT and exFAT is named by the volume's serial, read from the device: their
// drivers keep no UUID the kernel can give (and the kernel's exFAT and FUSE's would not give the
// same one).
constexpr std::uint64_t kNtfs3Magic = 0x5346544e;
// The inode number of the top folder of every btrfs subvolume.
constexpr ino_t kBtrfsSubvolumeTop = 256;

constexpr const char* kMountInfo = "/proc/self/mountinfo";
constexpr const char* kVolumeLinks = "/dev/disk/by-uuid";
constexpr const char* kLabelLinks = "/dev/disk/by-label";
// The most of a drive's label a sentence shows: labels are short (11 characters on FAT, 16 on
// ext4), and one made by whoever formatted the drive may be anything.
constexpr std::size_t kMostLabelCharacters = 64;
// FUSE's type for a file system it serves from a block device (exFAT, NTFS).
constexpr std::string_view kFuseBlockType = "fuseblk";

// FS_IOC_GETFSUUID of Linux 6.5, which older headers lack.
struct FsUuid {
    std::uint8_t len;
    std::uint8_t uuid[16];
};
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);
// FS_IOC_GETFSLABEL (ext4, btrfs, xfs, f2fs), with FSLABEL_MAX bytes.
constexpr std::size_t kFsLabelBytes = 256;
constexpr unsigned long kGetFsLabel = _IOR(0x94, 49, char[kFsLabelBytes]);

FileSystemIdentity known(std::string text, std::uint64_t type) {
    return FileSystemIdentity{.kind = FileSystemIdentity::Kind::Known, .text = std::move(text), .type = type};
}
FileSystemIdentity unreadable(std::uint64_t type = 0) {
    return FileSystemIdentity{.kind = FileSystemIdentity::Kind::Unreadable, .text = {}, .type = type};
}
FileSystemIdentity none(std::uint64_t type) {
    return FileSystemIdentity{.kind = FileSystemIdentity::Kind::None, .text = {}, .type = type};
}

// mountinfo's escapes: a space, tab, line feed or backslash as "\" and three octal digits.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::optional<std::uint64_t> mount_id_of(const fs::path& path) {
    struct statx found {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &found) != 0) return std::nullopt;
    if ((found.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
    return found.stx_mnt_id;
}

std::optional<MountInfoLine> mount_of(const fs::path& path, const std::optional<std::string>& mount_table = {}) {
    const auto id = mount_id_of(path);
    if (!id) return std::nullopt;
    if (mount_table) return find_mount(*mount_table, *id);
    const auto table = read_mount_table();
    if (!table) return std::nullopt;
    return find_mount(*table, *id);
}

// udev's escape in the names of its links: "\x20" for a space.
std::string udev_unescaped(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned value = 0;
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16).ptr == name.data() + i + 4) {
            out.push_back(static_cast<char>(value));
            i += 3;
            continue;
        }
        out.push_back(name[i]);
    }
    return out;
}

// The first name udev linked to the block device `device` in `folder` that `read` takes.
template <typename Read>
std::optional<std::string> linked_name(const char* folder, dev_t device, Read read) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (entry->d_name[0] == '.' || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
        if (S_ISBLK(st.st_mode) && st.st_rdev == device) {
            found = read(entry->d_name);
            if (found) break;
        }
    }
    ::closedir(dir);
    return found;
}

// The value `key` of the device's superblock as libblkid reads it (`flags` asks for it); it takes
// read access to the device.
std::optional<std::string> probed_value(const fs::path& device, int flags, const char* key) {
    blkid_probe probe = ::blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) return std::nullopt;
    std::optional<std::string> found;
    ::blkid_probe_enable_superblocks(probe, 1);
    ::blkid_probe_set_superblocks_flags(probe, flags);
    const char* value = nullptr;
    std::size_t length = 0;
    if (::blkid_do_safeprobe(probe) == 0 && ::blkid_probe_lookup_value(probe, key, &value, &length) == 0 &&
        value != nullptr) {
        found = std::string(value, ::strnlen(value, length));
    }
    ::blkid_free_probe(probe);
    return found;
}

// The label udev linked to the block device `device`.
std::optional<std::string> linked_label(dev_t device) {
    return linked_name(kLabelLinks, device, [](std::string_view name) -> std::optional<std::string> {
        return udev_unescaped(name);
    });
}

std::optional<std::string> probed_label(const fs::path& device) {
    return probed_value(device, BLKID_SUBLKS_LABEL, "LABEL");
}

// The label the kernel gives for the file system `path` lies on.
std::optional<std::string> kernel_label(const fs::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    char label[kFsLabelBytes] = {};
    if (::ioctl(fd.get(), kGetFsLabel, label) != 0) return std::nullopt;
    return std::string(label, ::strnlen(label, sizeof(label)));
}

// The volume's name udev linked to the block device `device`.
std::optional<std::string> linked_volume_name(dev_t device) {
    return linked_name(kVolumeLinks, device, [](std::string_view name) { return volume_name_text(name); });
}

std::optional<std::string> probed_volume_name(const fs::path& device) {
    return probed_value(device, BLKID_SUBLKS_UUID, "UUID").and_then([](const std::string& uuid) {
        return volume_name_text(uuid);
    });
}

// The kernel's count of the media a block device has held (a loop device attached again, a card
// put in): what was probed on one holds while this has not moved. None on kernels before 5.15.
std::optional<std::uint64_t> media_count(dev_t device) {
    const auto text = read_file_bytes(fmt::format("/sys/dev/block/{}:{}/diskseq", major(device), minor(device)));
    if (!text) return std::nullopt;
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count);
    if (error != std::errc() || end == text->data()) return std::nullopt;
    return count;
}

// What libblkid read, by device and medium: a probe reads the disk, and a launch asks again.
std::map<std::pair<dev_t, std::uint64_t>, std::string>& probed_names() {
    static std::map<std::pair<dev_t, std::uint64_t>, std::string> names;
    return names;
}
std::mutex& probed_names_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string> block_volume_name(const fs::path& device, dev_t number) {
    if (auto linked = linked_volume_name(number)) return linked;
    const auto medium = media_count(number);
    if (medium) {
        std::lock_guard hold(probed_names_lock());
        const auto kept = probed_names().find({number, *medium});
        if (kept != probed_names().end()) return kept->second;
    }
    auto probed = probed_volume_name(device);
    // Kept only while the device still holds the medium it held before the probe.
    if (probed && medium && media_count(number) == medium) {
        std::lock_guard hold(probed_names_lock());
        probed_names().insert_or_assign({number, *medium}, *probed);
    }
    return probed;
}

std::optional<std::string> superblock_uuid(const fs::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    FsUuid uuid{};
    uuid.len = sizeof(uuid.uuid);
    if (::ioctl(fd.get(), kGetFsUuid, &uuid) != 0 || uuid.len == 0 || uuid.len > sizeof(uuid.uuid)) {
        return std::nullopt;
    }
    std::string hex;
    for (std::size_t i = 0; i < uuid.len; ++i) hex += fmt::format("{:02x}", uuid.uuid[i]);
    return volume_name_text(hex);
}

}  // namespace

std::optional<MountInfoLine> find_mount(std::string_view mountinfo, std::uint64_t mount_id) {
    while (!mountinfo.empty()) {
        const auto end = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
        std::uint64_t id = 0;
        const auto [after, error] = std::from_chars(line.data(), line.data() + line.size(), id);
        if (error != std::errc() || after == line.data() || id != mount_id) continue;
        // "<id> <parent> <major:minor> <root> <mount point> <options> [optional fields...] - <type>
        // <source> <super options>": the optional fields end at a lone "-".
        const auto dash = line.find(" - ");
        if (dash == std::string_view::npos) return std::nullopt;
        std::string_view rest = line.substr(dash + 3);
        const auto type_end = rest.find(' ');
        if (type_end == std::string_view::npos || type_end == 0) return std::nullopt;
        const std::string_view type = rest.substr(0, type_end);
        rest = rest.substr(type_end + 1);
        const std::string_view source = rest.substr(0, rest.find(' '));
        return MountInfoLine{.mount_id = id, .type = unescaped(type), .source = unescaped(source)};
    }
    return std::nullopt;
}

std::optional<std::string> volume_name_text(std::string_view uuid) {
    std::string text;
    for (const char c : uuid) {
        if (c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (text.empty()) return std::nullopt;
    return text;
}

FileSystemIdentity file_system_identity(const fs::path& path, const std::optional<std::string>& mount_table) {
    struct statfs found {};
    if (::statfs(path.c_str(), &found) != 0) return unreadable();
    const auto type = static_cast<std::uint64_t>(found.f_type);
    if (type == kExt4Magic || type == kBtrfsMagic) {
        return known(fmt::format("fsid:{:08x}{:08x}", static_cast<std::uint32_t>(found.f_fsid.__val[0]),
                                 static_cast<std::uint32_t>(found.f_fsid.__val[1])),
                     type);
    }
    const auto mount = mount_of(path, mount_table);
    if (!mount) return unreadable(type);
    if (type == kNfsMagic || type == kCifsMagic || type == kSmb2Magic ||
        (type == kFuseMagic && mount->type != kFuseBlockType)) {
        return known(fmt::format("share:{} {}", mount->type, mount->source), type);
    }
    struct stat device {};
    if (::stat(mount->source.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return none(type);
    const bool serial_only =
        type == kMsdosMagic || type == kExfatMagic || type == kFuseMagic || type == kNtfs3Magic;
    if (!serial_only) {
        if (auto uuid = superblock_uuid(path)) return known("volume:" + *uuid, type);
    }
    if (auto name = block_volume_name(mount->source, device.st_rdev)) return known("volume:" + *name, type);
    return unreadable(type);
}

bool may_be_named_as(std::uint64_t type, std::string_view identity) {
    const bool own_id = type == kExt4Magic || type == kBtrfsMagic;
    const bool share = type == kNfsMagic || type == kCifsMagic || type == kSmb2Magic;
    if (identity.starts_with("fsid:")) return own_id;
    if (identity.starts_with("share:")) return share || type == kFuseMagic;
    if (identity.starts_with("volume:")) return !own_id && !share;
    return true;
}

std::optional<std::string> read_mount_table() {
    auto table = read_file_bytes(kMountInfo);
    if (!table) return std::nullopt;
    return std::move(*table);
}

std::vector<fs::path> mount_points_in(std::string_view mountinfo) {
    std::vector<fs::path> points;
    while (!mountinfo.empty()) {
        const auto end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
        // "<id> <parent> <major:minor> <root> <mount point> ...": the fifth field.
        for (int field = 0; field < 4 && !line.empty(); ++field) {
            const auto space = line.find(' ');
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        }
        const std::string_view point = line.substr(0, line.find(' '));
        if (point.starts_with('/')) points.emplace_back(unescaped(point));
    }
    return points;
}

DriveName drive_name(const fs::path& path, const FileSystemIdentity& identity) {
    DriveName name;
    std::optional<MountInfoLine> mount;
    struct stat device {};
    const auto block_device = [&]() -> bool {
        if (!mount) mount = mount_of(path);
        return mount && ::stat(mount->source.c_str(), &device) == 0 && S_ISBLK(device.st_mode);
    };
    std::optional<std::string> label = kernel_label(path);
    if ((!label || label->empty()) && block_device()) {
        label = linked_label(device.st_rdev);
        if (!label) label = probed_label(mount->source);
    }
    if (label) name.label = drive_label_text(*label);
    if (identity.kind == FileSystemIdentity::Kind::Known && identity.text.starts_with("volume:")) {
        name.serial = volume_serial_text(std::string_view(identity.text).substr(std::string_view("volume:").size()));
    } else if (identity.kind == FileSystemIdentity::Kind::Known && identity.text.starts_with("fsid:")) {
        // statfs's id is made from the UUID, and gives nothing back of it.
        std::optional<std::string> uuid = superblock_uuid(path);
        if (!uuid && block_device()) uuid = block_volume_name(mount->source, device.st_rdev);
        if (uuid) name.serial = volume_serial_text(*uuid);
    }
    return name;
}

std::string volume_serial_text(std::string_view name) {
    if (names_no_drive(name)) return {};
    std::string upper;
    for (const char c : name) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    switch (name.size()) {
        case 8:
            return upper.substr(0, 4) + "-" + upper.substr(4);
        case 16:
            return upper;
        case 32:
            return fmt::format("{}-{}-{}-{}-{}", name.substr(0, 8), name.substr(8, 4), name.substr(12, 4),
                               name.substr(16, 4), name.substr(20));
        default:
            return std::string(name);
    }
}

bool names_no_drive(std::string_view serial) {
    return std::ranges::all_of(serial, [](char c) { return c == '0' || c == '-'; });
}

std::string drive_label_text(std::string_view raw) {
    const std::string kept = without_controls_or_formats(raw);
    return std::string(first_characters(trim_unicode(kept), kMostLabelCharacters));
}

bool is_mount_root(const fs::path& path) {
    struct statx found {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &found) != 0) return false;
    return (found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (found.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool is_btrfs_subvolume_in_place(const fs::path& path) {
    struct statfs found {};
    struct stat st {};
    if (::statfs(path.c_str(), &found) != 0 || static_cast<std::uint64_t>(found.f_type) != kBtrfsMagic) return false;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_ino != kBtrfsSubvolumeTop) return false;
    return !is_mount_root(path);
}

}  // namespace vorn
