#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// Which file system each recorded install tree's folder lies on, by what names the file system
// across mounts (`file_system_identity`): the record of the entries compares them by what their
// file system keeps, which another file system mounted in the tree's place, holding a copy, can
// match on drives that keep little (FAT, exFAT). A file of its own beside the install's record,
// whose form older versions read: {"trees": {<tree below the data folder>: <identity>}}. A tree
// the launcher knows no lasting name for, or recorded by an older version, has none there. Beside
// it, in a member older versions pass over (and drop when they write the file), what the user
// knows the drive by and where it was mounted: {"drives": {<tree>: {"label": ..., "serial": ...,
// "mounted_at": <folder below the data folder>, "proven": true}}}, each member left out when it has
// no value.
inline constexpr std::string_view kTreeFileSystemsFile = "installed-file-systems.json";

// The drive a tree lies on, as it was when the tree was recorded.
struct TreeDrive {
    // As `drive_name` reads them; empty where the drive had none or it could not be read.
    std::string label;
    std::string serial;
    // The folder below the data folder ("builds/stable") that the drive was mounted at, when it was
    // mounted below the data folder; empty when the tree lay on the data folder's own file system.
    std::string mounted_at;
    // A drive with no name the launcher could read, mounted inside the data folder, is known to be
    // the install's only where the install or Verify files wrote the tree on it there. An older
    // version noted such a drive at a Play too, whatever drive it was: that note is read as none.
    bool proven = false;

    bool operator==(const TreeDrive&) const = default;
};

struct TreeFileSystems {
    // Tree path relative to the data folder to the identity of the file system its folder lies on.
    std::map<std::string, std::string> identities;
    // Tree path relative to the data folder to its drive; a tree recorded by an older version has none.
    std::map<std::string, TreeDrive> drives;

    bool operator==(const TreeFileSystems&) const = default;
};

// The file in `data_dir`: empty when there is none; none when it does not read. Blocking.
std::optional<TreeFileSystems> load_tree_file_systems(const std::filesystem::path& data_dir);

// Writes the file in `data_dir` with the one atomic writer, the user's alone. Blocking.
Result<void> save_tree_file_systems(const std::filesystem::path& data_dir, const TreeFileSystems& file_systems);

// The mounts the judgment of a launch's trees sees, read once for all of them.
struct MountsSeen {
    // The data folder as the kernel resolves it, which is how the mount table names folders; empty
    // when it does not resolve.
    std::filesystem::path data_dir;
    // The mount table's text; none when it could not be read.
    std::optional<std::string> table;
    std::vector<std::filesystem::path> points;
};

// The mounts now, for trees below `data_dir`. Blocking.
MountsSeen see_mounts(const std::filesystem::path& data_dir);

// Notes the file system and the drive the tree `key` at `root` lies on now; a file system with no
// lasting name is noted with none, to be taken at a launch that finds the tree as recorded.
// Blocking: it may read the drive's superblock.
void note_file_system(TreeFileSystems& file_systems, const MountsSeen& mounts, const std::string& key,
                      const std::filesystem::path& root);

// Notes what is not noted yet of the tree `key` at `root` that a launch found as recorded: the
// file system of one whose name could not be read before, the drive of one an older version noted.
// A drive mounted inside the data folder is noted only once its name is read.
void note_unnoted(TreeFileSystems& file_systems, const MountsSeen& mounts, const std::string& key,
                  const std::filesystem::path& root);

// Why a launch of a tree is refused, and what the user does about it.
struct TreeRefusal {
    std::string why;
    std::string mend;
};

// The tree `key` at `root` compared with the file system and drive `recorded` holds for it, and
// with what is mounted in it: why it is refused, before anything in it is judged; none while it
// lies on its file system with nothing mounted in it, or while the file system it lies on can't be
// told now but may be its own (its entries are still compared). A folder that is now the top of a
// drive it was not recorded on, or on another kind of file system, is another drive; one that is
// the top of a mount where the record names no drive at all, or a folder of the install's drive
// bound anew, is a mount to take away. A tree reached through a link is left to the judgment of
// links. Blocking.
std::optional<TreeRefusal> foreign_file_system(const MountsSeen& mounts, const TreeFileSystems& recorded,
                                               const std::string& key, const std::filesystem::path& root);

// The refusal of a btrfs subvolume made at `entry` in place of the install's folder, or inside a
// tree (`recorded`: the record held a folder there), which lies in `folder`: it cannot be
// unmounted, and holds none of the install's files.
TreeRefusal subvolume_refusal(const std::filesystem::path& entry, const std::filesystem::path& folder, bool recorded);

}  // namespace vorn
