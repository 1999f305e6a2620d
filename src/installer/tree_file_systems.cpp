#include "installer/tree_file_systems.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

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
constexpr std::string_view kUnmount = "unmount it, then press Play again";
constexpr std::string_view kVerify = "use Verify files on this profile";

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
        file_systems.emplace(tree, identity.get<std::string>());
    }
    return file_systems;
}

Result<void> save_tree_file_systems(const fs::path& data_dir, const TreeFileSystems& file_systems) {
    Json trees = Json::object();
    for (const auto& [tree, identity] : file_systems) trees[tree] = identity;
    return write_file_atomic(data_dir / kTreeFileSystemsFile, Json{{std::string(kTreesKey), std::move(trees)}}.dump());
}

std::optional<TreeRefusal> foreign_file_system(const fs::path& root, std::string_view recorded) {
    const FileSystemIdentity now = file_system_identity(root);
    if (now.kind == FileSystemIdentity::Kind::Known && now.text == recorded) return std::nullopt;
    if (now.kind == FileSystemIdentity::Kind::Unreadable) {
        // Refusing would stop a user whose system hides its mount table or volumes for a while;
        // the entries are compared all the same.
        std::fprintf(stderr,
                     "[installer] which file system %s lies on can't be told now: only its files are compared\n",
                     path_display_text(root).c_str());
        return std::nullopt;
    }
    if (is_btrfs_subvolume_in_place(root)) return subvolume_refusal(root, root.parent_path(), true);
    if (is_mount_root(root)) {
        return TreeRefusal{
            .why = fmt::format("a file system other than the install's is mounted at {}", path_display_text(root)),
            .mend = std::string(kUnmount)};
    }
    // The drive or share that holds the data folder is not the one the install wrote on.
    return TreeRefusal{
        .why = fmt::format("{} lies on a file system other than the install's", path_display_text(root)),
        .mend = fmt::format("mount the install's drive there again, or {} to repair the install", kVerify)};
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
