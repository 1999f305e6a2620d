#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"

namespace vorn {

// Which file system each recorded install tree's folder lies on, by what names the file system
// across mounts (`file_system_identity`): the record of the entries compares them by what their
// file system keeps, which another file system mounted in the tree's place, holding a copy, can
// match on drives that keep little (FAT, exFAT). A file of its own beside the install's record,
// whose form older versions read: {"trees": {<tree below the data folder>: <identity>}}. A tree
// the launcher knows no lasting name for, or recorded by an older version, has none here.
inline constexpr std::string_view kTreeFileSystemsFile = "installed-file-systems.json";

// Tree path relative to the data folder to the identity of the file system its folder lies on.
using TreeFileSystems = std::map<std::string, std::string>;

// The file in `data_dir`: empty when there is none; none when it does not read. Blocking.
std::optional<TreeFileSystems> load_tree_file_systems(const std::filesystem::path& data_dir);

// Writes the file in `data_dir` with the one atomic writer, the user's alone. Blocking.
Result<void> save_tree_file_systems(const std::filesystem::path& data_dir, const TreeFileSystems& file_systems);

// Why a launch of a tree is refused, and what the user does about it.
struct TreeRefusal {
    std::string why;
    std::string mend;
};

// The tree at `root` compared with the file system it was recorded on (`recorded`, an identity):
// none while it lies there, or while what its file system is cannot be told now (its entries are
// still compared); else why it is refused. Blocking.
std::optional<TreeRefusal> foreign_file_system(const std::filesystem::path& root, std::string_view recorded);

// The refusal of a btrfs subvolume made at `entry` in place of the install's folder, or inside a
// tree (`recorded`: the record held a folder there), which lies in `folder`: it cannot be
// unmounted, and holds none of the install's files.
TreeRefusal subvolume_refusal(const std::filesystem::path& entry, const std::filesystem::path& folder, bool recorded);

}  // namespace vorn
