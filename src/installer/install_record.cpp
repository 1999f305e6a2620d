#include "installer/install_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "fsutil/change_time.h"
#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/file_system_identity.h"
#include "fsutil/folder_sharing.h"
#include "fsutil/lasting_identity.h"
#include "fsutil/paths.h"
#include "fsutil/private_folders.h"
#include "fsutil/set_aside.h"
#include "fsutil/stored_json.h"
#include "fsutil/tree_trust.h"
#include "installer/install_pipeline.h"
#include "installer/java_runtime.h"
#include "installer/recorded_entry.h"
#include "installer/tree_file_systems.h"
#include "installer/trees_in_play.h"
#include "json/json_doc.h"
#include "launch/game_leavings.h"
#include "runtime/pause_points.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepair = "use Verify files on this profile to repair the install";
constexpr std::string_view kNoRecord =
    "has no record of its files yet (installed by an earlier launcher, or its record is gone)";
constexpr std::string_view kProveByHashes = "connect to the internet, then press Play or use Verify files on this "
                                            "profile (both need the internet), so that the launcher can check it by "
                                            "its hashes";
constexpr std::string_view kTreesKey = "trees";
// A folder that cannot be read is recorded as this many entries of nothing: it matches no walk
// that can read it, and a walk that cannot read it refuses.
constexpr std::string_view kUnreadableMark = "\n";
// The last member of an entry the game put there itself.
constexpr const char* kGameEntryMark = "game";

// Relative path ("" for the root) to entry, in path order.
using TreeEntries = std::map<std::string, EntryStat>;
// Tree path relative to the data folder to its entries.
using InstallRecord = std::map<std::string, TreeEntries>;

std::int64_t nanoseconds(const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(at.tv_nsec);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Everything in `root` (the root too, as ""), never through a link; empty when the root is gone.
// A folder that cannot be read gets an entry no walk finds, so that it never matches.
TreeEntries walk_tree(const fs::path& root) {
    TreeEntries entries;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return entries;
    entries.emplace("", entry_stat(st));
    std::vector<std::string> waiting;
    if (S_ISDIR(st.st_mode)) waiting.emplace_back();
    while (!waiting.empty()) {
        const std::string folder = std::move(waiting.back());
        waiting.pop_back();
        const fs::path path = folder.empty() ? root : root / folder;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (dir == nullptr) {
            if (fd >= 0) ::close(fd);
            entries.emplace(joined(folder, std::string(kUnreadableMark)), EntryStat{});
            continue;
        }
        while (const dirent* found = ::readdir(dir)) {
            const std::string_view name = found->d_name;
            if (name == "." || name == "..") continue;
            const std::string rel = joined(folder, std::string(name));
            if (::fstatat(::dirfd(dir), found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            entries.emplace(rel, entry_stat(st));
            if (S_ISDIR(st.st_mode)) waiting.push_back(rel);
        }
        ::closedir(dir);
    }
    return entries;
}

// A tree's entries in path order, by views of the paths a walk holds.
using EntryViews = std::vector<std::pair<std::string_view, EntryStat>>;

// `root` as the launch's judgment has just walked it, when it did; else walked here into `kept`,
// which holds the paths viewed. Sorted rather than put in a map: thousands of entries, compared once.
EntryViews current_entries(const fs::path& root, const std::vector<WalkedTree>& walked, TreeEntries& kept) {
    EntryViews entries;
    const auto judged = std::ranges::find(walked, root, &WalkedTree::root);
    if (judged == walked.end()) {
        kept = walk_tree(root);
        entries.reserve(kept.size());
        for (const auto& [path, entry] : kept) entries.emplace_back(path, entry);
        return entries;
    }
    entries.reserve(judged->entries.size());
    for (const WalkedEntry& entry : judged->entries) entries.emplace_back(entry.path, entry_stat(entry.st));
    // A walk lists each folder's names in order, so its entries are mostly in path order already:
    // only a name with a character below '/' ("lib.jar" beside "lib/") sorts them apart.
    if (!std::ranges::is_sorted(entries, {}, &EntryViews::value_type::first)) {
        std::ranges::sort(entries, {}, &EntryViews::value_type::first);
    }
    return entries;
}

// The listed paths with every folder on their way, and the root.
std::set<std::string> with_folders(const std::vector<std::string>& listed) {
    std::set<std::string> keys{""};
    for (const std::string& path : listed) {
        std::string at = fs::path(path).lexically_normal().generic_string();
        while (!at.empty() && keys.insert(at).second) {
            const auto slash = at.rfind('/');
            at = slash == std::string::npos ? std::string() : at.substr(0, slash);
        }
    }
    return keys;
}

Json stat_json(const EntryStat& e) {
    Json out = Json::array({e.mode, e.uid, e.nlink, e.dev, e.ino, e.size, e.mtime_ns, e.ctime_ns});
    if (e.game) out.push_back(kGameEntryMark);
    return out;
}

std::optional<EntryStat> stat_from_json(const Json& value) {
    if (!value.is_array() || value.size() < 8 || value.size() > 9) return std::nullopt;
    if (value.size() == 9 && value[8] != kGameEntryMark) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!value[i].is_number_unsigned()) return std::nullopt;
    }
    if (!value[6].is_number_integer() || !value[7].is_number_integer()) return std::nullopt;
    return EntryStat{.mode = value[0].get<std::uint64_t>(),
                     .uid = value[1].get<std::uint64_t>(),
                     .nlink = value[2].get<std::uint64_t>(),
                     .dev = value[3].get<std::uint64_t>(),
                     .ino = value[4].get<std::uint64_t>(),
                     .size = value[5].get<std::uint64_t>(),
                     .mtime_ns = value[6].get<std::int64_t>(),
                     .ctime_ns = value[7].get<std::int64_t>(),
                     .game = value.size() == 9};
}

fs::path record_file(const fs::path& data_dir) { return data_dir / kInstallRecordFile; }

// The record file as a read found it: any write, rename over it or change of its mode moves one of
// these, and the change time only the kernel sets.
struct RecordStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const RecordStamp&) const = default;
};

// The record this process last parsed, with the file it came from as it was then. A launch and the
// game's end after it read the same file; parsing its thousands of entries was most of the end's
// work in user space.
struct ParsedRecord {
    fs::path file;
    RecordStamp stamp;
    std::shared_ptr<const InstallRecord> record;
};

std::mutex& parsed_record_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<ParsedRecord>& parsed_record() {
    static std::optional<ParsedRecord> parsed;
    return parsed;
}

std::optional<InstallRecord> parse_record(std::string_view bytes) {
    const Json doc = Json::parse(bytes, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto trees = doc.find(kTreesKey);
    if (trees == doc.end() || !trees->is_object()) return std::nullopt;
    InstallRecord record;
    for (const auto& [tree, entries] : trees->items()) {
        if (!entries.is_object()) return std::nullopt;
        TreeEntries& out = record[tree];
        for (const auto& [path, value] : entries.items()) {
            const auto entry = stat_from_json(value);
            if (!entry) return std::nullopt;
            // A Java's file at a tree's top is the user's, never the game's: an earlier version
            // recorded one as the game's, which would keep it where it lies, readable as it was.
            // Read as unrecorded, the next end or launch makes it private and moves it.
            if (entry->game && path.find('/') == std::string::npos && is_jvm_leaving(path)) continue;
            out.emplace_hint(out.end(), path, *entry);
        }
    }
    return record;
}

// The record on disk: empty when there is none; none when it does not read. Read through one
// descriptor, so that what is parsed and what is stamped are the same file; the file the last
// parse came from, unchanged since, is not parsed again. A parse is kept only while the file's
// change time is sure to move with its next write (`change_time_settled`): two writes within one
// clock tick, or within one second where the file system keeps whole seconds, may leave the same
// times.
std::optional<std::shared_ptr<const InstallRecord>> load_record(const fs::path& data_dir) {
    const fs::path file = record_file(data_dir);
    const std::int64_t read_at = wall_clock_ns();
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        struct stat st {};
        // A link that leads nowhere is a record that does not read, not a missing one.
        if (errno == ENOENT && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            return std::make_shared<const InstallRecord>();
        }
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    const RecordStamp stamp{.dev = st.st_dev,
                            .ino = st.st_ino,
                            .size = st.st_size,
                            .mtime_ns = nanoseconds(st.st_mtim),
                            .ctime_ns = nanoseconds(st.st_ctim)};
    const bool regular = S_ISREG(st.st_mode);
    if (regular) {
        std::lock_guard hold(parsed_record_lock());
        const auto& parsed = parsed_record();
        if (parsed && parsed->file == file && parsed->stamp == stamp) return parsed->record;
    }
    const auto bytes = read_rest_of(fd.get());
    if (!bytes) return std::nullopt;
    auto record = parse_record(*bytes);
    if (!record) return std::nullopt;
    auto shared = std::make_shared<const InstallRecord>(std::move(*record));
    if (regular && change_time_settled(st.st_ctim, read_at)) {
        std::lock_guard hold(parsed_record_lock());
        parsed_record() = ParsedRecord{.file = file, .stamp = stamp, .record = shared};
    }
    return shared;
}

Result<void> save_record(const fs::path& data_dir, const InstallRecord& record) {
    Json trees = Json::object();
    for (const auto& [tree, entries] : record) {
        Json& out = trees[tree];
        out = Json::object();
        for (const auto& [path, entry] : entries) out[path] = stat_json(entry);
    }
    // One line: the file holds thousands of entries and is read before every launch.
    return write_file_atomic(record_file(data_dir), Json{{std::string(kTreesKey), std::move(trees)}}.dump());
}

// Writers of the record in this process take turns from their read to their write.
std::mutex& record_lock() {
    static std::mutex lock;
    return lock;
}

// `root`'s path relative to `data_dir`, when it lies below it as written.
std::optional<std::string> tree_key(const fs::path& data_dir, const fs::path& root) {
    const fs::path rel = normalize_path_lexically(root).lexically_relative(normalize_path_lexically(data_dir));
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return rel.generic_string();
}

// The folder right below `home` that `program` lies in, as written; none when it lies elsewhere.
std::optional<fs::path> top_below(const fs::path& home, const std::optional<std::string>& program) {
    if (!program) return std::nullopt;
    const fs::path rel = normalize_path_lexically(*program).lexically_relative(normalize_path_lexically(home));
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return home / *rel.begin();
}

// One difference between `now` and `recorded`: the entry, how it differs, and what the record
// held of it (none for an added entry, and for one mounted where the record held nothing).
enum class Change { Added, Missing, Changed, Replaced, Mounted };
struct Difference {
    std::string path;
    Change how;
    const EntryStat* was = nullptr;
    // What is there now (none for a missing entry).
    const EntryStat* is = nullptr;
};

// The tree at `root` as `recorded` saw it and as `now` finds it; `now` starts with the root's entry
// (""), as every walk does.
template <typename Now>
TreeIdentity tree_identity(const fs::path& root, const TreeEntries& recorded, const Now& now) {
    const auto recorded_root = recorded.find("");
    return TreeIdentity{
        .recorded_root_device = recorded_root == recorded.end() ? 0 : recorded_root->second.dev,
        .root_device = now.begin() == now.end() || !std::string_view(now.begin()->first).empty()
                           ? 0
                           : now.begin()->second.dev,
        .keeps = file_system_keeps_at(root)};
}

// Every difference between `now` and `recorded` of the tree at `root`, in path order.
template <typename Now>
std::vector<Difference> differences(const fs::path& root, const TreeEntries& recorded, const Now& now) {
    const TreeIdentity tree = tree_identity(root, recorded, now);
    std::vector<Difference> found;
    auto was = recorded.begin();
    auto is = now.begin();
    while (was != recorded.end() || is != now.end()) {
        if (is == now.end() || (was != recorded.end() && std::string_view(was->first) < is->first)) {
            found.push_back({was->first, Change::Missing, &was->second, nullptr});
            ++was;
        } else if (was == recorded.end() || std::string_view(is->first) < was->first) {
            const Change how = on_another_file_system(is->second, tree) ? Change::Mounted : Change::Added;
            found.push_back({std::string(is->first), how, nullptr, &is->second});
            ++is;
        } else {
            const EntryChange change = compare_entry(was->second, is->second, tree);
            if (change != EntryChange::Same) {
                const Change how = change == EntryChange::Mounted    ? Change::Mounted
                                   : change == EntryChange::Replaced ? Change::Replaced
                                                                     : Change::Changed;
                found.push_back({std::string(is->first), how, &was->second, &is->second});
            }
            ++was;
            ++is;
        }
    }
    return found;
}

// Whether the entry was written over or put in place of the recorded one: for the game's own
// entries both are the game's doing.
bool rewritten(Change how) { return how == Change::Changed || how == Change::Replaced; }

Result<void> refuse(std::string_view action, const fs::path& shown, std::string_view why, std::string_view mend) {
    return fail(AppError::game(
        fmt::format("The launcher won't {} {}: {} - {}", action, path_display_text(shown), why, mend)));
}

// The record file is judged as installed.json is: it decides what runs.
Result<void> check_record_file(const fs::path& file) {
    const auto found = find_untrusted_entry(file);
    if (!found) return {};
    const std::string entry = path_display_text(found->entry);
    if (!found->shared) return refuse("use", file, fmt::format("{} is a link", entry), kRepair);
    const auto reason = shared_folder_reason(*found->shared);
    if (!reason) return refuse("use", file, fmt::format("who may change {} can't be checked", entry), kRepair);
    // Verify files writes it anew in its place, whoever owns the one there now.
    const std::string mend = found->shared->by == SharedBy::Owner
                                 ? std::string(kRepair)
                                 : fmt::format("remove their write access, then {}", kRepair);
    return refuse("use", file, fmt::format("other users can change {} ({})", entry, *reason), mend);
}

// What no install wrote needs no repair, only to be out of the tree: a new name inside it is one
// more entry the install did not write.
std::string move_out_of(const fs::path& root) {
    return fmt::format("move it out of {} (a new name inside that folder is not enough); Verify files is not needed",
                       path_display_text(root));
}

fs::path file_systems_file(const fs::path& data_dir) { return data_dir / kTreeFileSystemsFile; }

// The file systems the record's trees lie on, when their file is the user's alone and reads; none
// otherwise, and the trees then owe a check by their hashes as they do for a record that does not.
std::optional<TreeFileSystems> trusted_file_systems(const fs::path& data_dir) {
    if (!check_record_file(file_systems_file(data_dir))) return std::nullopt;
    return load_tree_file_systems(data_dir);
}

// Whether the tree `key` at `root` lies on the file system `file_systems` names for it, or where it
// names none, with nothing mounted in it.
bool on_recorded_file_system(const std::optional<TreeFileSystems>& file_systems, const MountsSeen& mounts,
                             const std::string& key, const fs::path& root) {
    if (!file_systems) return false;
    return !foreign_file_system(mounts, *file_systems, key, root);
}

// What a launch found of `difference` in `tree`, naming the program it runs as "it" rather than
// by its path a second time.
std::string what_changed(const LaunchedTree& tree, const Difference& difference) {
    const fs::path entry = difference.path.empty() ? tree.root : tree.root / fs::path(difference.path);
    const bool program = normalize_path_lexically(entry) == normalize_path_lexically(tree.program);
    const std::string shown = program ? std::string("it") : path_display_text(entry);
    constexpr std::string_view kSince = "since the install or the last Verify files";
    switch (difference.how) {
        case Change::Added:
            return fmt::format("{} was not put there by the install", shown);
        case Change::Missing:
            return fmt::format("{} is gone {}", shown, kSince);
        case Change::Mounted:
            if (is_btrfs_subvolume_in_place(entry)) return subvolume_refusal(entry, tree.root, false).why;
            return fmt::format("a file system is mounted at {}", path_display_text(entry));
        case Change::Changed:
        case Change::Replaced:
            if (difference.was->game) return fmt::format("{}, which the game wrote, changed while no game ran", shown);
            return fmt::format("{} {} {}", shown, difference.how == Change::Replaced ? "was replaced" : "changed",
                               kSince);
    }
    return {};
}

// The way out of a launch refused for `difference`: what the install did not write only needs to
// leave the tree, and the launcher runs nothing from a file system mounted inside it.
std::string mend_for(const LaunchedTree& tree, const Difference& difference) {
    if (difference.how == Change::Added || (rewritten(difference.how) && difference.was->game)) {
        return move_out_of(tree.root);
    }
    if (difference.how == Change::Mounted) {
        const fs::path entry = tree.root / fs::path(difference.path);
        // Made there by the user: there is nothing to unmount.
        if (is_btrfs_subvolume_in_place(entry)) {
            return subvolume_refusal(entry, tree.root, difference.was != nullptr).mend;
        }
        return "unmount it, then press Play again";
    }
    return std::string(kRepair);
}

// What a game that runs from the tree may have put there: the user's alone and no link.
bool users_alone(const fs::path& entry) {
    struct stat st {};
    return ::lstat(entry.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !judge_entry_alone(entry);
}

// Whether a game of the user's that runs from `root` accounts for the difference: an entry it
// added, or one of its own it changed or removed.
bool left_by_a_running_game(const fs::path& root, const Difference& difference) {
    if (difference.how == Change::Mounted) return false;
    if (difference.how == Change::Missing) return difference.was->game;
    if (rewritten(difference.how) && !difference.was->game) return false;
    return users_alone(root / fs::path(difference.path));
}

}  // namespace

std::vector<LaunchedTree> launched_trees(const fs::path& data_dir, const fs::path& executable,
                                         const InstalledBuild& build) {
    std::vector<LaunchedTree> trees{{fs::path(build.dir), executable}};
    if (auto runtime = top_below(runtimes_dir(data_dir), build.java)) trees.push_back({*runtime, *build.java});
    if (auto server = top_below(servers_dir(data_dir), build.server_jar)) trees.push_back({*server, *build.server_jar});
    return trees;
}

bool tree_open_to_others(const fs::path& root) {
    return find_shared_folder(root).has_value() || find_untrusted_entry(root).has_value();
}

std::set<std::string> install_trees_changed(const fs::path& data_dir) {
    std::set<std::string> changed;
    const auto record = load_record(data_dir);
    if (!record) return changed;
    const auto file_systems = trusted_file_systems(data_dir);
    const MountsSeen mounts = see_mounts(data_dir);
    for (const auto& [tree, entries] : **record) {
        const fs::path root = data_dir / fs::path(tree);
        const TreeEntries now = walk_tree(root);
        if (now.empty()) continue;
        if (!on_recorded_file_system(file_systems, mounts, tree, root) || !differences(root, entries, now).empty()) {
            changed.insert(tree);
        }
    }
    return changed;
}

Result<void> record_install_trees(const fs::path& data_dir, const std::vector<InstallTree>& trees,
                                  const std::set<std::string>& keep, bool verified) {
    std::lock_guard hold(record_lock());
    // A record that does not read, or that others could have written, vouches for nothing: the
    // trees not recorded here owe a check by their hashes.
    InstallRecord record;
    if (check_record_file(record_file(data_dir))) {
        if (const auto loaded = load_record(data_dir)) record = **loaded;
    }
    TreeFileSystems file_systems = trusted_file_systems(data_dir).value_or(TreeFileSystems{});
    const MountsSeen mounts = see_mounts(data_dir);
    for (const InstallTree& tree : trees) {
        const auto key = tree_key(data_dir, tree.root);
        if (!key || keep.contains(*key)) continue;
        note_file_system(file_systems, mounts, *key, tree.root);
        const TreeEntries now = walk_tree(tree.root);
        const auto old = record.find(*key);
        TreeEntries taken;
        const auto vouched = tree.listed ? std::optional(with_folders(*tree.listed)) : std::nullopt;
        const std::optional<TreeIdentity> identity =
            old == record.end() ? std::nullopt : std::optional(tree_identity(tree.root, old->second, now));
        for (const auto& [path, entry] : now) {
            bool take = !vouched || vouched->contains(path);
            bool game = false;
            // What the install did not touch stays recorded while it is as recorded.
            if (!take && !verified && old != record.end()) {
                const auto was = old->second.find(path);
                take = was != old->second.end() && compare_entry(was->second, entry, *identity) == EntryChange::Same;
                game = take && was->second.game;
            }
            if (take) taken.emplace(path, entry).first->second.game = game;
        }
        record[*key] = std::move(taken);
    }
    std::erase_if(record, [&data_dir](const auto& tree) {
        struct stat st {};
        return ::lstat((data_dir / fs::path(tree.first)).c_str(), &st) != 0 && errno == ENOENT;
    });
    const auto unrecorded = [&record](const auto& tree) { return !record.contains(tree.first); };
    std::erase_if(file_systems.identities, unrecorded);
    std::erase_if(file_systems.drives, unrecorded);
    if (auto saved = save_record(data_dir, record); !saved) return saved;
    return save_tree_file_systems(data_dir, file_systems);
}

Result<void> carry_install_record(const fs::path& old_dir, const fs::path& new_dir,
                                  const std::vector<std::string>& keys) {
    std::lock_guard hold(record_lock());
    const auto old_record = load_record(old_dir);
    if (!old_record) {
        return fail(AppError::io(fmt::format("{} can't be read", path_display_text(record_file(old_dir)))));
    }
    InstallRecord record;
    for (const std::string& key : keys) {
        const auto recorded = (*old_record)->find(key);
        if (recorded == (*old_record)->end()) continue;
        const TreeEntries copied = walk_tree(new_dir / fs::path(key));
        TreeEntries& carried = record[key];
        for (const auto& [path, was] : recorded->second) {
            const auto copy = copied.find(path);
            if (copy != copied.end()) carried.emplace(path, copy->second).first->second.game = was.game;
        }
    }
    if (auto saved = save_record(new_dir, record); !saved) return saved;
    TreeFileSystems file_systems;
    const MountsSeen mounts = see_mounts(new_dir);
    for (const auto& [key, entries] : record) note_file_system(file_systems, mounts, key, new_dir / fs::path(key));
    return save_tree_file_systems(new_dir, file_systems);
}

namespace {

// Notes the file systems, or only the drives, of the recorded trees `unnamed` (key and root) that
// a launch has just found as recorded. A failure to write is told on standard error: the launch
// goes on.
void name_file_systems(const fs::path& data_dir, const std::vector<std::pair<std::string, fs::path>>& unnamed) {
    std::lock_guard hold(record_lock());
    auto file_systems = trusted_file_systems(data_dir);
    const auto record = load_record(data_dir);
    if (!file_systems || !record) return;
    const TreeFileSystems before = *file_systems;
    const MountsSeen mounts = see_mounts(data_dir);
    for (const auto& [key, root] : unnamed) {
        if ((*record)->contains(key)) note_unnoted(*file_systems, mounts, key, root);
    }
    if (*file_systems == before) return;
    if (auto saved = save_tree_file_systems(data_dir, *file_systems); !saved) {
        std::fprintf(stderr, "[installer] the file systems of the install's trees were not noted: %s\n",
                     app_error_message(saved.error()).c_str());
    }
}

}  // namespace

Result<void> check_install_record(const fs::path& data_dir, const fs::path& executable, const InstalledBuild& build,
                                  const std::vector<WalkedTree>& walked) {
    const fs::path file = record_file(data_dir);
    if (auto own = check_record_file(file); !own) return own;
    const fs::path file_systems_at = file_systems_file(data_dir);
    if (auto own = check_record_file(file_systems_at); !own) return own;
    const std::vector<LaunchedTree> trees = launched_trees(data_dir, executable, build);
    // Whether a game plays from each tree, asked before the record is read and without waiting for
    // a game's end that is writing it: an end records what its game wrote before it lets go of the
    // trees, so a tree out of play here has all its game wrote in the record read next, and one
    // still in play has that left to its end.
    std::vector<bool> playing;
    for (const LaunchedTree& tree : trees) playing.push_back(tree_in_play(tree.root));
    const auto record = load_record(data_dir);
    if (!record) return refuse("use", file, "it can't be read", kRepair);
    const auto file_systems = load_tree_file_systems(data_dir);
    if (!file_systems) return refuse("use", file_systems_at, "it can't be read", kRepair);

    // Trees recorded before their file system was: they take it once they are found as recorded.
    std::vector<std::pair<std::string, fs::path>> unnamed;
    for (std::size_t at = 0; at < trees.size(); ++at) {
        const LaunchedTree& tree = trees[at];
        const auto key = tree_key(data_dir, tree.root);
        if (!key) continue;  // the launch's own checks refuse what lies elsewhere
        TreeEntries kept;
        const EntryViews now = current_entries(tree.root, walked, kept);
        if (now.empty()) continue;
        const auto recorded = (*record)->find(*key);
        if (recorded == (*record)->end()) {
            return refuse("run", tree.program, fmt::format("{} {}", path_display_text(tree.root), kNoRecord),
                          kProveByHashes);
        }
        // Its file system was judged before anything in it (`check_install_file_systems`).
        if (!file_systems->identities.contains(*key) || !file_systems->drives.contains(*key)) {
            unnamed.emplace_back(*key, tree.root);
        }
        // While a game of the user's runs from the tree, what it writes there is its end's to settle.
        const bool playing_now = playing[at];
        for (const Difference& difference : differences(tree.root, recorded->second, now)) {
            if (playing_now && left_by_a_running_game(tree.root, difference)) continue;
            // A game's own entry the user removed takes nothing from the install.
            if (difference.how == Change::Missing && difference.was->game) continue;
            // A Java's crash or dump file the profile's crash reports could not take stays at the
            // tree's top, made the user's alone; nothing runs or loads it, so it never stops a launch.
            // Nor does the launcher's temporary of one, which a batch may be renaming as it is seen.
            if (difference.how == Change::Added && is_jvm_leaving_or_temporary(difference.path) &&
                S_ISREG(difference.is->mode)) {
                continue;
            }
            return refuse("run", tree.program, what_changed(tree, difference), mend_for(tree, difference));
        }
    }
    if (!unnamed.empty()) name_file_systems(data_dir, unnamed);
    return {};
}

Result<void> check_install_file_systems(const fs::path& data_dir, const fs::path& executable,
                                        const InstalledBuild& build) {
    // Who may change the file is judged with the record's, which refuses it if others could: until
    // then nothing runs, and what it names only decides whether this refuses first.
    const TreeFileSystems recorded = load_tree_file_systems(data_dir).value_or(TreeFileSystems{});
    const MountsSeen mounts = see_mounts(data_dir);
    for (const LaunchedTree& tree : launched_trees(data_dir, executable, build)) {
        const auto key = tree_key(data_dir, tree.root);
        if (!key) continue;  // the launch's own checks refuse what lies elsewhere
        if (const auto foreign = foreign_file_system(mounts, recorded, *key, tree.root)) {
            return refuse("run", tree.program, foreign->why, foreign->mend);
        }
    }
    return {};
}

void drop_install_record_of(const fs::path& data_dir, const InstalledBuild& build, const fs::path& program) {
    std::optional<fs::path> root = fs::path(build.dir);
    if (build.java && program == fs::path(*build.java)) {
        root = top_below(runtimes_dir(data_dir), build.java);
    } else if (build.server_jar && program == fs::path(*build.server_jar)) {
        root = top_below(servers_dir(data_dir), build.server_jar);
    }
    if (!root) return;  // it lies in no tree the record keeps
    const auto key = tree_key(data_dir, *root);
    // A record file others could change is refused whole until Verify files writes it anew.
    if (!key || !check_record_file(record_file(data_dir))) return;
    std::lock_guard hold(record_lock());
    const auto loaded = load_record(data_dir);
    if (!loaded || !(*loaded)->contains(*key)) return;
    InstallRecord record = **loaded;
    record.erase(*key);
    if (auto saved = save_record(data_dir, record); !saved) {
        std::fprintf(stderr, "[installer] could not drop the record of %s: %s\n", key->c_str(),
                     app_error_message(saved.error()).c_str());
    }
}

RecordedTrees recorded_install_trees(const fs::path& data_dir, std::set<std::string> changed) {
    RecordedTrees trees{.data_dir = data_dir, .recorded = {}, .changed = std::move(changed)};
    if (!check_record_file(record_file(data_dir))) return trees;
    if (const auto record = load_record(data_dir)) {
        for (const auto& entry : **record) trees.recorded.insert(entry.first);
    }
    return trees;
}

bool owes_fresh_files(const RecordedTrees& trees, const fs::path& root, bool verify) {
    const auto key = tree_key(trees.data_dir, root);
    if (!key) return false;
    return !trees.recorded.contains(*key) || (verify && trees.changed.contains(*key));
}

std::optional<std::vector<std::string>> recorded_tree_keys(const fs::path& data_dir) {
    const auto record = load_record(data_dir);
    if (!record) return std::nullopt;
    std::vector<std::string> trees;
    for (const auto& [tree, entries] : **record) trees.push_back(tree);
    return trees;
}

bool recorded_tree_matches(const fs::path& data_dir, std::string_view key) {
    const auto record = load_record(data_dir);
    if (!record) return false;
    const auto recorded = (*record)->find(std::string(key));
    if (recorded == (*record)->end()) return false;
    const fs::path root = data_dir / fs::path(key);
    const TreeEntries now = walk_tree(root);
    return !now.empty() &&
           on_recorded_file_system(trusted_file_systems(data_dir), see_mounts(data_dir), std::string(key), root) &&
           differences(root, recorded->second, now).empty();
}

std::vector<fs::path> unrecorded_top_files(const fs::path& data_dir, const fs::path& root) {
    std::vector<fs::path> found;
    const auto key = tree_key(data_dir, root);
    if (!key) return found;
    const auto record = load_record(data_dir);
    if (!record) return found;
    const auto recorded = (*record)->find(*key);
    if (recorded == (*record)->end()) return found;
    // Only the top of the tree: a launch walks the whole of it once already, right after this.
    std::error_code ec;
    for (const fs::directory_entry& top : fs::directory_iterator(root, ec)) {
        const std::string name = top.path().filename().string();
        if (recorded->second.contains(name)) continue;
        struct stat st {};
        if (::lstat(top.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && users_alone(top.path())) {
            found.push_back(top.path());
        }
    }
    return found;
}

Result<void> take_game_entries(const fs::path& data_dir, const std::vector<fs::path>& roots) {
    // Each tree judged whole once, and compared as that walk took it; the record is read once,
    // and held only from its read to its write.
    std::vector<WalkedTree> judged;
    for (const fs::path& root : roots) {
        if (!tree_key(data_dir, root)) continue;
        std::vector<WalkedEntry> taken;
        if (find_shared_folder(root) || find_untrusted_entry(root, TreeLinks::StayInside, &taken)) continue;
        if (!taken.empty()) judged.push_back(WalkedTree{.root = root, .entries = std::move(taken)});
    }
    if (judged.empty()) return {};
    std::lock_guard hold(record_lock());
    const auto record = load_record(data_dir);
    if (!record) return {};  // the next launch refuses it and says so
    // Copied only when the game left something to take: most ends write nothing.
    std::optional<InstallRecord> taken;
    for (const WalkedTree& tree : judged) {
        const std::string key = *tree_key(data_dir, tree.root);
        const auto recorded = (*record)->find(key);
        if (recorded == (*record)->end()) continue;
        TreeEntries kept;
        const EntryViews now = current_entries(tree.root, judged, kept);
        // Taken on the root's file system, so kept with the device number the root has in the
        // record: the mount's number now names nothing once the drive comes back on another.
        const auto recorded_root = recorded->second.find("");
        const std::uint64_t root_device = recorded_root == recorded->second.end() ? 0 : recorded_root->second.dev;
        for (const Difference& difference : differences(tree.root, recorded->second, now)) {
            // A changed install entry, or a file system mounted in the tree, stays as recorded, for
            // the next launch to refuse.
            if (difference.how == Change::Mounted) continue;
            if (rewritten(difference.how) && !difference.was->game) continue;
            if (difference.how == Change::Missing) {
                if (!difference.was->game) continue;
                if (!taken) taken = **record;
                taken->at(key).erase(difference.path);
                continue;
            }
            // The walk found every entry the user's alone; a link is still no file of the game's.
            EntryStat entry = *difference.is;
            if (S_ISLNK(entry.mode)) continue;
            // Nor is a Java's crash or dump file: it is the user's, left for a launch to move out
            // once the profile's crash reports can take it; nor the launcher's temporary of one.
            if (difference.how == Change::Added && is_jvm_leaving_or_temporary(difference.path)) continue;
            entry.game = true;
            entry.dev = root_device;
            if (!taken) taken = **record;
            taken->at(key).insert_or_assign(difference.path, entry);
        }
    }
    if (!taken) return {};
#ifdef VORN_TEST_HOOKS
    pause_point("game-end-recording");
#endif
    return save_record(data_dir, *taken);
}

Result<std::size_t> set_aside_unrecorded(const fs::path& data_dir, const std::vector<fs::path>& roots,
                                         const std::function<Result<PrivateFolder>()>& into_folder,
                                         const std::function<void()>& between_entries) {
    std::optional<PrivateFolder> into;
    std::lock_guard hold(record_lock());
    const auto record = load_record(data_dir);
    if (!record) return std::size_t{0};
    std::size_t moved = 0;
    for (const fs::path& root : roots) {
        const auto key = tree_key(data_dir, root);
        if (!key) continue;
        const auto recorded = (*record)->find(*key);
        if (recorded == (*record)->end()) continue;
        for (const Difference& difference : differences(root, recorded->second, walk_tree(root))) {
            // A folder that could not be read has nothing to move but itself.
            if (difference.how != Change::Added || difference.path.ends_with(kUnreadableMark)) continue;
            // The topmost entry only: what it holds goes with it.
            const auto slash = difference.path.rfind('/');
            const std::string parent = slash == std::string::npos ? std::string() : difference.path.substr(0, slash);
            if (!recorded->second.contains(parent)) continue;
            if (!into) {
                auto folder = into_folder();
                if (!folder) return fail(folder.error());
                into = std::move(*folder);
            } else if (between_entries) {
                between_entries();
            }
            // Every level from the folder held open since it was made: nothing renamed or linked on
            // the way to it since can send an entry elsewhere.
            auto level = into->folders(fs::path(*key) / fs::path(parent));
            if (!level) return fail(level.error());
            if (auto aside = level->move_in(root / fs::path(difference.path)); !aside) return fail(aside.error());
            ++moved;
        }
    }
    return moved;
}

}  // namespace vorn
