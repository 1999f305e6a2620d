#include "installer/tree_file_systems.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/file_system_identity.h"
#include "fsutil/paths.h"
#include "fsutil/stored_json.h"
#include "json/json_doc.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTreesKey = "trees";
constexpr std::string_view kDrivesKey = "drives";
constexpr std::string_view kLabelKey = "label";
constexpr std::string_view kSerialKey = "serial";
constexpr std::string_view kMountedAtKey = "mounted_at";
constexpr std::string_view kProvenKey = "proven";
constexpr std::string_view kUnmount = "unmount it, then press Play again";
constexpr std::string_view kVerify = "use Verify files on this profile";
constexpr std::string_view kUnmountOrVerify =
    "unmount it, then press Play again; if the install lies on that drive, use Verify files on this profile";

// A drive's member `key` of `drive`, when it is there: false when it is not text.
bool read_member(const Json& drive, std::string_view key, std::string& into) {
    const auto found = drive.find(key);
    if (found == drive.end()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

// The same for a member that is true or false.
bool read_member(const Json& drive, std::string_view key, bool& into) {
    const auto found = drive.find(key);
    if (found == drive.end()) return true;
    if (!found->is_boolean()) return false;
    into = found->get<bool>();
    return true;
}

// Whether `drive` is one mounted inside the data folder that nothing names.
bool unnamed_inside(const TreeDrive& drive) {
    return !drive.mounted_at.empty() && drive.label.empty() && drive.serial.empty();
}

// Whether `path` lies below `folder`, part by part.
bool lies_below(const fs::path& path, const fs::path& folder) {
    const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
    return folder_end == folder.end() && path_at != path.end();
}

// The tree's folder as the kernel resolves it, when that is where the data folder's own path leads;
// none when a link on the way leads elsewhere.
std::optional<fs::path> real_tree_folder(const MountsSeen& mounts, const std::string& key, const fs::path& root) {
    if (mounts.data_dir.empty()) return std::nullopt;
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    const fs::path real(resolved);
    std::free(resolved);
    if (real != (mounts.data_dir / fs::path(key)).lexically_normal()) return std::nullopt;
    return real;
}

// Whether the mount table's `point` is a mount that its path reaches now (one hidden under a later
// mount on its way is not); one the user may not even look at (FUSE's own rule) counts.
bool reached_mount(const fs::path& point) {
    struct statx found {};
    if (::statx(AT_FDCWD, point.c_str(), AT_SYMLINK_NOFOLLOW, 0, &found) != 0) {
        return errno == EACCES || errno == EPERM;
    }
    return (found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (found.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The top of the drive the folder `real` lies on, when a drive is mounted at it or at a folder on
// its way up to the data folder (the data folder itself and what lies above it are not counted).
std::optional<fs::path> mount_above(const MountsSeen& mounts, const fs::path& real) {
    if (!mounts.table) {
        for (fs::path at = real; lies_below(at, mounts.data_dir); at = at.parent_path()) {
            if (is_mount_root(at)) return at;
        }
        return std::nullopt;
    }
    std::optional<fs::path> found;
    for (const fs::path& point : mounts.points) {
        if ((point == real || lies_below(real, point)) && lies_below(point, mounts.data_dir) &&
            (!found || lies_below(point, *found)) && reached_mount(point)) {
            found = point;
        }
    }
    return found;
}

// The first mount, in path order, inside the folder `real`; none where the mount table can't be
// read (the record's comparison still finds one by its device).
std::optional<fs::path> mount_inside(const MountsSeen& mounts, const fs::path& real) {
    std::optional<fs::path> found;
    for (const fs::path& point : mounts.points) {
        if (lies_below(point, real) && (!found || point < *found) && reached_mount(point)) found = point;
    }
    return found;
}

std::string below_data(const MountsSeen& mounts, const fs::path& real) {
    return real.lexically_relative(mounts.data_dir).generic_string();
}

// How the sentences name the drive the tree `key` was recorded on, after "the install's drive":
// its label, else its serial, else nothing.
std::string wanted_drive(const TreeFileSystems& recorded, const std::string& key) {
    const auto drive = recorded.drives.find(key);
    if (drive != recorded.drives.end() && !drive->second.label.empty()) {
        return fmt::format(" (label {})", drive->second.label);
    }
    std::string serial = drive == recorded.drives.end() ? std::string() : drive->second.serial;
    const auto identity = recorded.identities.find(key);
    constexpr std::string_view kVolume = "volume:";
    if (serial.empty() && identity != recorded.identities.end() && identity->second.starts_with(kVolume)) {
        serial = volume_serial_text(std::string_view(identity->second).substr(kVolume.size()));
    }
    if (serial.empty()) return {};
    // A UUID is written in five groups; a FAT, exFAT or NTFS serial is not.
    return fmt::format(" ({} {})", std::ranges::count(serial, '-') == 4 ? "UUID" : "serial", serial);
}

TreeDrive drive_of(const MountsSeen& mounts, const std::string& key, const fs::path& root,
                   const FileSystemIdentity& identity) {
    const DriveName name = drive_name(root, identity);
    TreeDrive drive{.label = name.label, .serial = name.serial, .mounted_at = {}};
    if (const auto real = real_tree_folder(mounts, key, root)) {
        if (const auto top = mount_above(mounts, *real)) drive.mounted_at = below_data(mounts, *top);
    }
    return drive;
}

}  // namespace

std::optional<TreeFileSystems> load_tree_file_systems(const fs::path& data_dir) {
    const fs::path file = data_dir / kTreeFileSystemsFile;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return TreeFileSystems{};
        return std::nullopt;
    }
    const auto bytes = read_file_bytes(file);
    if (!bytes) return std::nullopt;
    const Json doc = Json::parse(*bytes, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto trees = doc.find(kTreesKey);
    if (trees == doc.end() || !trees->is_object()) return std::nullopt;
    TreeFileSystems file_systems;
    for (const auto& [tree, identity] : trees->items()) {
        if (!identity.is_string() || identity.get_ref<const std::string&>().empty()) return std::nullopt;
        file_systems.identities.emplace(tree, identity.get<std::string>());
    }
    const auto drives = doc.find(kDrivesKey);
    if (drives == doc.end()) return file_systems;
    if (!drives->is_object()) return std::nullopt;
    for (const auto& [tree, value] : drives->items()) {
        TreeDrive drive;
        if (!value.is_object() || !read_member(value, kLabelKey, drive.label) ||
            !read_member(value, kSerialKey, drive.serial) || !read_member(value, kMountedAtKey, drive.mounted_at) ||
            !read_member(value, kProvenKey, drive.proven)) {
            return std::nullopt;
        }
        // The file is the user's to write, and an older version kept less out of a label: what the
        // sentences show of it is what `drive_name` would give now.
        drive.label = drive_label_text(drive.label);
        if (names_no_drive(drive.serial)) drive.serial.clear();
        // Where an older version noted a drive it could not name on a guess (a stick at the build's
        // folder at a Play), only the install's files would vouch for it, which a copy matches: no
        // drive is known there, and a Play with a drive there asks to unmount it or to use Verify files.
        if (unnamed_inside(drive) && !drive.proven && !file_systems.identities.contains(tree)) continue;
        if (!unnamed_inside(drive)) drive.proven = false;
        file_systems.drives.emplace(tree, std::move(drive));
    }
    return file_systems;
}

Result<void> save_tree_file_systems(const fs::path& data_dir, const TreeFileSystems& file_systems) {
    Json trees = Json::object();
    for (const auto& [tree, identity] : file_systems.identities) trees[tree] = identity;
    Json doc = Json{{std::string(kTreesKey), std::move(trees)}};
    if (!file_systems.drives.empty()) {
        Json drives = Json::object();
        for (const auto& [tree, drive] : file_systems.drives) {
            Json out = Json::object();
            if (!drive.label.empty()) out[kLabelKey] = drive.label;
            if (!drive.serial.empty()) out[kSerialKey] = drive.serial;
            if (!drive.mounted_at.empty()) out[kMountedAtKey] = drive.mounted_at;
            if (drive.proven) out[kProvenKey] = true;
            drives[tree] = std::move(out);
        }
        doc[kDrivesKey] = std::move(drives);
    }
    return write_file_atomic(data_dir / kTreeFileSystemsFile, doc.dump());
}

MountsSeen see_mounts(const fs::path& data_dir) {
    MountsSeen mounts;
    if (char* resolved = ::realpath(data_dir.c_str(), nullptr)) {
        mounts.data_dir = resolved;
        std::free(resolved);
    }
    mounts.table = read_mount_table();
    if (mounts.table) mounts.points = mount_points_in(*mounts.table);
    return mounts;
}

void note_file_system(TreeFileSystems& file_systems, const MountsSeen& mounts, const std::string& key,
                      const fs::path& root) {
    const FileSystemIdentity identity = file_system_identity(root, mounts.table);
    if (identity.kind == FileSystemIdentity::Kind::Known) {
        file_systems.identities.insert_or_assign(key, identity.text);
    } else {
        file_systems.identities.erase(key);
    }
    TreeDrive drive = drive_of(mounts, key, root, identity);
    // What the install or Verify files write lands on the drive that is there now.
    drive.proven = unnamed_inside(drive) && identity.kind != FileSystemIdentity::Kind::Known;
    file_systems.drives.insert_or_assign(key, std::move(drive));
}

void note_unnoted(TreeFileSystems& file_systems, const MountsSeen& mounts, const std::string& key,
                  const fs::path& root) {
    const FileSystemIdentity identity = file_system_identity(root, mounts.table);
    const bool known = identity.kind == FileSystemIdentity::Kind::Known;
    const bool named_now = known && file_systems.identities.emplace(key, identity.text).second;
    // The drive is read once: a launch asks again only while the file system's name can't be read.
    if (!named_now && file_systems.drives.contains(key)) return;
    TreeDrive drive = drive_of(mounts, key, root, identity);
    // A drive mounted inside the data folder whose name can't be read may be another one in the
    // install's place: noted there, it would pass for the install's at every later Play.
    if (!known && !drive.mounted_at.empty()) return;
    file_systems.drives.insert_or_assign(key, std::move(drive));
}

std::optional<TreeRefusal> foreign_file_system(const MountsSeen& mounts, const TreeFileSystems& recorded,
                                               const std::string& key, const fs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // Reached through a link, the folder has no place among the mounts to judge.
    const auto real = real_tree_folder(mounts, key, root);
    const auto identity = recorded.identities.find(key);
    const auto drive = recorded.drives.find(key);
    const bool has_identity = identity != recorded.identities.end();
    // Where the record says the tree's drive was mounted; an older version did not say.
    const bool place_known = drive != recorded.drives.end();
    const auto top = real ? mount_above(mounts, *real) : std::nullopt;
    if (!has_identity && !place_known) {
        // Recorded before its drive was named: a drive mounted at the tree's folder or on its way
        // can't be told from the install's, and its entries, which a copy matches on a drive that
        // keeps little, vouch for nothing.
        if (top) {
            return TreeRefusal{.why = fmt::format("a file system is mounted at {}", path_display_text(*top)),
                               .mend = std::string(kUnmountOrVerify)};
        }
    } else {
        const FileSystemIdentity now = file_system_identity(root, mounts.table);
        const bool same = has_identity && now.kind == FileSystemIdentity::Kind::Known && now.text == identity->second;
        // A drive mounted where none was, or at another folder, is another drive whatever it holds;
        // one that names itself as the install's is a folder of it bound there.
        const std::string was_mounted_at = place_known ? drive->second.mounted_at : std::string();
        const bool mounted_anew = top && below_data(mounts, *top) != was_mounted_at;
        // Where the record does not say where the drive was mounted, the tree's own folder is no
        // place of it that a Play may take: a folder of the drive bound there, or bound onto itself,
        // names itself as the install's drive all the same.
        if (same && mounted_anew && (place_known || *top == *real)) {
            return TreeRefusal{.why = fmt::format("a file system is mounted at {}", path_display_text(*top)),
                               .mend = std::string(place_known ? kUnmount : kUnmountOrVerify)};
        }
        bool foreign = !same && (has_identity || mounted_anew);
        // Where the record does not say where the install's drive was mounted, a folder on the
        // tree's way inside the data folder may be its place; the tree's own folder is where a copy
        // on another stick would be put, and stays refused.
        const bool may_be_its_place = !mounted_anew || (!place_known && *top != *real);
        if (foreign && has_identity && now.kind == FileSystemIdentity::Kind::Unreadable && may_be_its_place &&
            (now.type == 0 || may_be_named_as(now.type, identity->second))) {
            // Refusing would stop a user whose system hides its mount table or volumes for a while:
            // a folder where the install's drive may lie has its entries compared all the same.
            std::fprintf(stderr,
                         "[installer] which file system %s lies on can't be told now: only its files are compared\n",
                         path_display_text(root).c_str());
            foreign = false;
        }
        if (foreign) {
            if (is_btrfs_subvolume_in_place(root)) return subvolume_refusal(root, root.parent_path(), true);
            const std::string wanted = wanted_drive(recorded, key);
            if (mounted_anew) {
                return TreeRefusal{.why = fmt::format("a file system other than the install's{} is mounted at {}",
                                                      wanted.empty() ? "" : " drive" + wanted,
                                                      path_display_text(*top)),
                                   .mend = std::string(kUnmount)};
            }
            // The drive or share that holds the data folder is not the one the install wrote on.
            return TreeRefusal{
                .why = fmt::format("{} lies on a file system other than the install's", path_display_text(root)),
                .mend = fmt::format("mount the install's drive{} there again, or {} to repair the install", wanted,
                                    kVerify)};
        }
    }
    if (const auto inside = real ? mount_inside(mounts, *real) : std::nullopt) {
        return TreeRefusal{.why = fmt::format("a file system is mounted at {}", path_display_text(*inside)),
                           .mend = std::string(kUnmount)};
    }
    return std::nullopt;
}

TreeRefusal subvolume_refusal(const fs::path& entry, const fs::path& folder, bool recorded) {
    const std::string why = fmt::format("{} is a btrfs subvolume the install did not make", path_display_text(entry));
    if (!recorded) {
        return TreeRefusal{.why = why,
                           .mend = fmt::format("move it out of {} (a new name inside that folder is not enough); "
                                               "Verify files is not needed",
                                               path_display_text(folder))};
    }
    return TreeRefusal{.why = why,
                       .mend = fmt::format("move it out of {}, then {}", path_display_text(folder), kVerify)};
}

}  // namespace vorn
