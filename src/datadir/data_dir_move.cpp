#include "datadir/data_dir_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <span>
#include <sstream>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "account/auth_session.h"
#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "datadir/data_move_done.h"
#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/file_hash.h"
#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "fsutil/tree_trust.h"
#include "installer/install_record.h"
#include "installer/tree_file_systems.h"
#include "launch/user_secrets.h"
#include "launch/game_leavings.h"
#include "launch/game_left_watch.h"
#include "launch/games_in_play.h"
#include "profiles/profile_store.h"
#include "platform/shell.h"
#include "runtime/blocking.h"
#include "runtime/pause_points.h"
#include "runtime/timeout.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFreeSpaceMargin = 64ULL * 1024 * 1024;
constexpr std::uint64_t kBytesPerMb = 1024ULL * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(150);
// Gives the page time to show "done" before the window goes away.
constexpr auto kPauseBeforeRestart = std::chrono::milliseconds(1200);
// After asking for the restart the move keeps the install lock until the process ends.
constexpr auto kHoldUntilExit = std::chrono::hours(24);
// Asset objects lie under "shared/assets/objects" as "<first two characters>/<SHA-1 in hex>".
constexpr std::size_t kObjectNameLength = 40;
constexpr std::size_t kObjectFolderChars = 2;
constexpr std::string_view kObjectsFolder = "shared/assets/objects";
constexpr std::string_view kObjectsEntry = "shared";  // the movable entry that holds them
// The movable entries whose install trees the record of the install files holds.
constexpr std::array<std::string_view, 2> kRecordedEntries = {"builds", "shared"};

constexpr std::string_view kCloseTheGame = "Close the game before moving the data folder";

// How long the end of the process waits for a move it stopped to remove its copy, or for one past
// its copy to finish: enough to remove many thousand files, not so long that a logout waits on the
// launcher. A move still busy then is cut off as by a kill, and its mark tells of the half copy.
constexpr auto kMoveEndPatience = std::chrono::seconds(15);

// What the mark says to whoever opens the folder.
constexpr std::string_view kUnfinishedMoveText =
    "The launcher was copying its data folder here when it was cut off, so this copy is unfinished and "
    "unused. Delete \"builds\", \"shared\", \"cache\", \"installed.json\", \"installed-files.json\", "
    "\"installed-file-systems.json\" and this file from this folder, then pick the folder again.\n";

static_assert(movable_entries.back() == kInstallRecordFile, "the record goes with the entries it describes");
static_assert(std::ranges::equal(movable_entries, std::span(names_a_move_makes).first(movable_entries.size())) &&
                  names_a_move_makes.back() == kTreeFileSystemsFile,
              "a move makes the movable entries and the file systems of the record's trees");
static_assert(std::ranges::all_of(names_a_move_makes,
                                  [](std::string_view name) {
                                      return kUnfinishedMoveText.find(name) != std::string_view::npos;
                                  }),
              "the mark names everything a move puts beside it");

void emit_phase(EventEmitter& events, std::string_view phase, std::uint64_t done, std::uint64_t total) {
    emit_data_dir_progress(events, DataDirProgress{.phase = std::string(phase), .done_bytes = done, .total_bytes = total,
                                                   .error = {}, .left_folder = {}, .open_to_others = {},
                                                   .left_changed = {}});
}

AppError last_system_error() { return error_from_io(std::error_code(errno, std::generic_category())); }

// What the end of the process needs of the moves: the stop it asks, and whether a move is in its
// blocking part, which it waits for. Never destroyed: the process may end with a move's thread in it.
struct MovesForExit {
    std::stop_source stop;
    std::mutex lock;
    std::condition_variable ended;
    int blocking = 0;
};

MovesForExit& moves_for_exit() {
    static auto* moves = new MovesForExit;
    return *moves;
}

// A move's blocking part, counted for `end_data_dir_move_for_exit` while it lives.
class BlockingMovePart {
public:
    BlockingMovePart() {
        const std::lock_guard guard(moves_for_exit().lock);
        ++moves_for_exit().blocking;
    }
    ~BlockingMovePart() {
        MovesForExit& moves = moves_for_exit();
        {
            const std::lock_guard guard(moves.lock);
            --moves.blocking;
        }
        moves.ended.notify_all();
    }
    BlockingMovePart(const BlockingMovePart&) = delete;
    BlockingMovePart& operator=(const BlockingMovePart&) = delete;
};

// Before each file of the copy: a stop asked since ends the copy here, as a failed copy ends.
Result<void> before_next_file(const MoveSteps& steps) {
#ifdef VORN_TEST_HOOKS
    pause_point("data-move-copy");
#endif
    if (steps.stop.stop_requested()) return fail(AppError::cancelled());
    return {};
}

// A file's copy that failed, as the move reports it: one the stop ended is `cancelled`.
AppError copy_failure(std::error_code ec) {
    if (ec == std::errc::operation_canceled) return AppError::cancelled();
    return error_from_io(ec);
}

// Removes a folder with its content or a file alone; what cannot go stays.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The parts of a path without the empty part a trailing "/" leaves.
std::vector<fs::path> path_parts(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// Whether `path` is `folder` or lies in it, compared part by part.
bool lies_in(const fs::path& path, const fs::path& folder) {
    const auto folder_parts = path_parts(folder);
    const auto parts = path_parts(path);
    return parts.size() >= folder_parts.size() && std::equal(folder_parts.begin(), folder_parts.end(), parts.begin());
}

std::string rebase_path(const std::string& stored, const fs::path& old_dir, const fs::path& new_dir) {
    if (!lies_in(fs::path(stored), old_dir)) return stored;
    const auto old_parts = path_parts(old_dir);
    const auto parts = path_parts(fs::path(stored));
    fs::path moved = new_dir;
    for (auto it = parts.begin() + static_cast<std::ptrdiff_t>(old_parts.size()); it != parts.end(); ++it) moved /= *it;
    return moved.string();
}

// Whether `build` runs from one of `trees`: its own folder, its Java runtime or its server.
bool runs_from(const InstalledBuild& build, const std::vector<fs::path>& trees) {
    return std::ranges::any_of(trees, [&build](const fs::path& tree) {
        return lies_in(fs::path(build.dir), tree) || (build.java && lies_in(fs::path(*build.java), tree)) ||
               (build.server_jar && lies_in(fs::path(*build.server_jar), tree));
    });
}

// Writes installed.json anew in `new_dir`, without the builds that run from a tree `left` in the
// old folder: the next launch installs them again rather than look for them.
Result<void> rewrite_installed_index(const fs::path& old_dir, const fs::path& new_dir,
                                     const std::vector<fs::path>& left) {
    std::ifstream in(old_dir / kInstalledIndexFile, std::ios::binary);
    if (!in) return fail(last_system_error());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(last_system_error());
    auto index = installed_index_from_json(text.str());
    if (!index) return fail(error_from_json(index.error()));
    std::erase_if(index->channels, [&left](const auto& entry) {
        if (!runs_from(entry.second, left)) return false;
        std::fprintf(stderr, "[datadir] the build %s stays behind: it installs again at its next launch\n",
                     entry.first.c_str());
        return true;
    });
    return write_installed_index(new_dir / kInstalledIndexFile, rebase_installed_index(std::move(*index), old_dir, new_dir));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool same_folder(const fs::path& a, const fs::path& b) { return path_parts(a) == path_parts(b); }

// Whether `name` is a lower-case SHA-1 in hex: the name Minecraft's asset objects are stored under.
bool is_object_name(std::string_view name) {
    return name.size() == kObjectNameLength &&
           std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void count_copied(CopyProgress& progress, std::uint64_t bytes) {
    progress.done_bytes += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - progress.last_emit >= kProgressInterval) {
        progress.last_emit = now;
        if (progress.events != nullptr) emit_phase(*progress.events, "copying", progress.done_bytes, progress.total_bytes);
    }
}

// Whether `path` is itself a folder or a file (a link is neither).
bool is_own_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_own_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies the asset objects ("<2 hex>/<sha1>") whose bytes are what their name says; anything
// else, links included, stays behind. The copy is hashed, not the original, which its owner
// could change between the check and the copy.
Result<void> copy_checked_objects(CopyProgress& progress, const fs::path& from, const fs::path& to,
                                  const MoveSteps& steps) {
    std::error_code ec;
    for (fs::directory_iterator folders(from, ec); !ec && folders != fs::directory_iterator(); folders.increment(ec)) {
        const fs::path folder = folders->path();
        const std::string prefix = folder.filename().string();
        if (prefix.size() != kObjectFolderChars || !is_own_folder(folder)) continue;
        for (fs::directory_iterator objects(folder, ec); !ec && objects != fs::directory_iterator();
             objects.increment(ec)) {
            const fs::path object = objects->path();
            const std::string name = object.filename().string();
            if (!is_object_name(name) || !name.starts_with(prefix) || !is_own_file(object)) continue;
            if (auto go_on = before_next_file(steps); !go_on) return go_on;
            const fs::path copy = to / prefix / name;
            std::error_code made = create_private_directories(copy.parent_path());
            if (made) return fail(error_from_io(made));
            // Never a program, whatever bits its owner gave it.
            if (std::error_code copied = steps.copy_file(object, copy, kPrivateFileMode); copied) {
                // Its owner put a link or a FIFO in its place since it was looked at: it stays behind.
                if (copied != std::errc::too_many_symbolic_link_levels && copied != std::errc::invalid_argument) {
                    return fail(copy_failure(copied));
                }
                remove_quietly(copy);
                continue;
            }
            const std::uintmax_t size = fs::file_size(copy, made);
            auto digest = hash_file_hex(copy, HashKind::Sha1);
            if (!digest) return fail(digest.error());
            if (*digest != name) remove_quietly(copy);
            if (!made) count_copied(progress, size);
        }
    }
    if (ec) return fail(error_from_io(ec));
    return {};
}

// The first entry in the movable `entries` of `old_dir`, not only its top, that is another
// account's or may be written by one: whoever could change one entry could have put a program or a
// link there. Links are carried as links or left behind, never followed, so where they lead is not
// judged.
std::optional<fs::path> untrusted_entry_in(const fs::path& old_dir, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        if (auto found = find_untrusted_entry(old_dir / entry, TreeLinks::NotFollowed)) {
            std::fprintf(stderr, "[datadir] other users can change %s\n", path_display_text(found->entry).c_str());
            return found->entry;
        }
    }
    return std::nullopt;
}

// Whether links in the movable `entry` are carried: the install makes none in builds or shared, so
// one there is nothing of the launcher's; a link the user made in the cache stays a link.
bool carries_links(std::string_view entry) { return entry != "builds" && entry != "shared"; }

// Whether the record's `key` names a tree inside builds or shared, where the move carries it.
bool is_carried_tree(const std::string& key) {
    const fs::path tree(key);
    if (tree.is_absolute() || std::ranges::distance(tree.begin(), tree.end()) < 2) return false;
    if (std::ranges::find(kRecordedEntries, tree.begin()->string()) == kRecordedEntries.end()) return false;
    return std::ranges::none_of(tree, [](const fs::path& part) { return part.empty() || part == "." || part == ".."; });
}

// The recorded install trees of builds and shared, by their path relative to the data folder.
struct MovedTrees {
    std::vector<std::string> matching;  // carried, and recorded anew in the new folder
    std::vector<std::string> changed;   // left behind
};

// Compares each recorded tree of `old_dir` with its record as a launch would: one that no longer
// matches was refused by it, and a move must not be the way around that refusal.
MovedTrees judge_recorded_trees(const fs::path& old_dir) {
    MovedTrees judged;
    const auto trees = recorded_tree_keys(old_dir);
    if (!trees) {
        std::fprintf(stderr, "[datadir] %s does not read: the install trees move without a record\n",
                     path_display_text(old_dir / kInstallRecordFile).c_str());
        return judged;
    }
    for (const auto& key : *trees) {
        struct stat st {};
        if (!is_carried_tree(key) || ::lstat((old_dir / key).c_str(), &st) != 0) continue;
        if (recorded_tree_matches(old_dir, key)) {
            judged.matching.push_back(key);
            continue;
        }
        std::fprintf(stderr, "[datadir] %s changed since the install or the last Verify files: it stays behind\n",
                     path_display_text(old_dir / key).c_str());
        judged.changed.push_back(key);
    }
    return judged;
}

// What a launch does before it compares a build's folder with its record, so that a build that
// would play moves too: the Java's crash and dump files at its top go to a profile's crash reports.
void move_jvm_files_out(const fs::path& old_dir, const CrashFolderOfBuild& crash_folder_of,
                        const std::vector<std::string>& secrets) {
    for (const auto& [key, build] : load_installed_builds(old_dir)) {
        if (build.mock || !lies_in(fs::path(build.dir), old_dir / "builds")) continue;
        const auto game_dir = crash_folder_of(key);
        if (!game_dir || create_private_directories(*game_dir) || !check_folder_private(*game_dir)) continue;
        for (const std::string& line : move_jvm_leavings(old_dir, build.dir, *game_dir, secrets).lines) {
            std::fprintf(stderr, "[datadir] %s\n", line.c_str());
        }
    }
}

std::vector<fs::path> paths_in(const fs::path& folder, const std::vector<std::string>& keys) {
    std::vector<fs::path> paths;
    for (const auto& key : keys) paths.push_back(folder / key);
    return paths;
}

// Which folder a path led to when the move judged it; the clean-up removes from that folder alone.
struct JudgedFolder {
    fs::path resolved;
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<JudgedFolder> identify_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path resolved = fs::canonical(folder, ec);
    struct stat st {};
    if (ec || ::lstat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return JudgedFolder{.resolved = std::move(resolved), .device = st.st_dev, .inode = st.st_ino};
}

bool is_judged(const struct stat& st, const JudgedFolder& judged) {
    return S_ISDIR(st.st_mode) && st.st_dev == judged.device && st.st_ino == judged.inode;
}

// The names in the open folder `folder`, without "." and "..".
std::vector<std::string> names_in_folder(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    if (listed < 0) return names;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes `name` from the open folder `parent`, a folder with all it holds but what `kept` names
// (paths relative to the old folder; `rel` is `name`'s). Each folder is opened by its name in the
// one above it and never through a link, and a link is removed itself: however someone swaps a
// folder on the way for a link, nothing outside `parent` goes. What cannot go stays, and so do the
// folders that hold it.
void remove_entry_at(int parent, const char* name, const std::string& rel, const std::set<std::string>& kept) {
    if (kept.contains(rel)) return;
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        const FileDescriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) {
            // No longer a folder: whatever took its place is removed as a file or a link is.
            (void)::unlinkat(parent, name, 0);
            return;
        }
        for (const std::string& inside : names_in_folder(folder.get())) {
            remove_entry_at(folder.get(), inside.c_str(), rel + "/" + inside, kept);
        }
        (void)::unlinkat(parent, name, AT_REMOVEDIR);
        return;
    }
    (void)::unlinkat(parent, name, 0);
}

// Removes the moved entries from the old folder but the trees `kept` there, then the folder itself
// when nothing else is left in it (never the application folder). Only the folder that was judged
// is opened, and everything goes through descriptors: should the folder, or anything in it, have
// become a link to another of the user's folders since, nothing outside it goes.
void clean_up_old_folder(const fs::path& old_dir, const std::optional<JudgedFolder>& judged,
                         const std::vector<std::string>& entries, bool keep_folder,
                         const std::set<std::string>& kept) {
    if (entries.empty() && keep_folder) return;
    FileDescriptor folder;
    struct stat st {};
    if (judged) folder.reset(::open(judged->resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || !is_judged(st, *judged)) {
        if (!entries.empty()) {
            std::fprintf(stderr,
                         "[datadir] %s is no longer the folder the move started from: nothing was removed from it\n",
                         path_display_text(old_dir).c_str());
        }
        return;
    }
    for (const auto& entry : entries) remove_entry_at(folder.get(), entry.c_str(), entry, kept);
    // Names the file systems of the record's trees, and goes with the record.
    const std::string file_systems(kTreeFileSystemsFile);
    remove_entry_at(folder.get(), file_systems.c_str(), file_systems, kept);
    if (keep_folder || !judged->resolved.has_relative_path()) return;

    const FileDescriptor above(::open(judged->resolved.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = judged->resolved.filename().string();
    if (above.get() < 0 || ::fstatat(above.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_judged(st, *judged)) {
        return;
    }
    (void)::unlinkat(above.get(), name.c_str(), AT_REMOVEDIR);  // only when nothing else is left in it
}

// The game folder of the profile that played the build last: a Java's files left in the build's
// folder are most likely its game's. When no profile last played it (its player deleted, or
// switched to another channel), the default profile's: the files still need a place, or the build
// they lie in would stay behind.
CrashFolderOfBuild last_players_game_dir(std::shared_ptr<AppState> st) {
    return [st = std::move(st)](const std::string& key) -> std::optional<fs::path> {
        const auto profiles = list_profiles(st->profiles);
        if (!profiles) return std::nullopt;
        const Profile* last = nullptr;
        const Profile* fallback = nullptr;
        for (const Profile& profile : *profiles) {
            if (profile.id == kDefaultProfileId) fallback = &profile;
            if (!profile.last_played || index_key(build_key(profile.channel, profile.minecraft_version), false) != key) {
                continue;
            }
            if (last == nullptr || *profile.last_played > *last->last_played) last = &profile;
        }
        if (last == nullptr) last = fallback;
        if (last == nullptr) return std::nullopt;
        return profile_game_dir(st->profiles, *last);
    };
}

}  // namespace

std::stop_token data_dir_move_stop() { return moves_for_exit().stop.get_token(); }

MoveSteps MoveSteps::system(std::stop_token stop) {
    return MoveSteps{
        .free_space = [](const fs::path& path) { return vorn::free_space(path); },
        .copy_file = [stop](const fs::path& from, const fs::path& to,
                            mode_t mode) { return copy_to_private_file(from, to, mode, stop); },
        .stop = stop,
    };
}

Result<void> copy_tree_with_progress(CopyProgress& progress, const fs::path& from, const fs::path& to,
                                     const MoveSteps& steps, LinkCopy links, const std::set<fs::path>& left_behind) {
    if (left_behind.contains(from)) return {};
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return fail(last_system_error());
    if (S_ISLNK(st.st_mode) && links == LinkCopy::LeftBehind) {
        std::fprintf(stderr, "[datadir] %s is a link, which the install never makes there: it is not carried\n",
                     path_display_text(from).c_str());
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        // A link the user made (saves on another disk) stays a link to the very same target text;
        // following it would copy what it points at, and skipping it would lose it with the old folder.
        std::error_code ec;
        const fs::path target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
        if (ec) return fail(error_from_io(ec));
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec = create_private_directories(to);
        if (ec) return fail(error_from_io(ec));
        fs::directory_iterator it(from, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path name = it->path().filename();
            if (auto copied = copy_tree_with_progress(progress, from / name, to / name, steps, links, left_behind);
                !copied) {
                return copied;
            }
        }
        if (ec) return fail(error_from_io(ec));
        return {};
    }

    if (auto go_on = before_next_file(steps); !go_on) return go_on;
    const mode_t mode = (st.st_mode & S_IXUSR) != 0 ? kPrivateProgramMode : kPrivateFileMode;
    if (std::error_code ec = steps.copy_file(from, to, mode); ec) return fail(copy_failure(ec));
    count_copied(progress, static_cast<std::uint64_t>(st.st_size));
    return {};
}

InstalledIndex rebase_installed_index(InstalledIndex index, const fs::path& old_dir, const fs::path& new_dir) {
    for (auto& [key, build] : index.channels) {
        build.dir = rebase_path(build.dir, old_dir, new_dir);
        build.resources_dir = rebase_path(build.resources_dir, old_dir, new_dir);
        if (build.java) build.java = rebase_path(*build.java, old_dir, new_dir);
        if (build.server_jar) build.server_jar = rebase_path(*build.server_jar, old_dir, new_dir);
    }
    return index;
}

Result<DataDirMoved> copy_data_dir(EventEmitter& events, const fs::path& old_dir, const fs::path& new_dir,
                                   const fs::path& pointer_file, const MoveSteps& steps,
                                   const CrashFolderOfBuild& crash_folder_of,
                                   const std::vector<std::string>& secrets) {
    emit_phase(events, "checking", 0, 0);
    // Checked before the probe creates the folder, which would then be the user's own.
    if (auto own = check_folder_private(new_dir); !own) return fail(own.error());
    if (!write_probe(new_dir)) return fail(AppError::invalid("Can't write to that folder"));
    // Asked again: the move may have waited long for an install since the folder was checked.
    if (auto free = check_names_free_for_move(new_dir); !free) return fail(free.error());

    const auto entries = first_existing_entry(movable_entries, old_dir);
    // Another user who could change the old folder could have put a program there, or an
    // installed.json that names one and keeps out the manifests that would replace it. From such
    // a folder only the asset objects move, each checked against its name; builds, runtimes and
    // the record of what is installed are downloaded and verified again.
    const auto judged = identify_folder(old_dir);
    std::optional<fs::path> open_to_others;
    if (auto shared = find_shared_folder(old_dir)) {
        open_to_others = shared->folder;
    } else {
        open_to_others = untrusted_entry_in(old_dir, entries);
    }
    const bool old_is_shared = open_to_others.has_value();
    const fs::path old_objects = old_dir / kObjectsFolder;
    const bool carry_objects = old_is_shared && is_own_folder(old_objects);
    if (old_is_shared) {
        std::fprintf(stderr, "[datadir] other users can change %s: only checked game assets move from it\n",
                     path_display_text(old_dir).c_str());
    }
    if (!old_is_shared && crash_folder_of) move_jvm_files_out(old_dir, crash_folder_of, secrets);
    // A tree the record refuses stays behind, as one others may change does: it downloads again.
    MovedTrees recorded = old_is_shared ? MovedTrees{} : judge_recorded_trees(old_dir);
    std::uint64_t total = 0;
    if (carry_objects) {
        auto size = folder_size(old_objects);
        if (!size) return fail(size.error());
        total = *size;
    } else if (!old_is_shared) {
        for (const auto& entry : entries) {
            auto size = folder_size(old_dir / entry);
            if (!size) return fail(size.error());
            total = saturating_add(total, *size);
        }
        for (const auto& key : recorded.changed) {
            auto size = folder_size(old_dir / key);
            if (!size) return fail(size.error());
            total -= std::min(total, *size);
        }
    }
    if (auto available = steps.free_space(new_dir); available && *available < saturating_add(total, kFreeSpaceMargin)) {
        const std::uint64_t need = total / kBytesPerMb + (total % kBytesPerMb != 0 ? 1 : 0);
        return fail(AppError::invalid(fmt::format("Not enough free space: need {} MB, {} MB available", need,
                                                  *available / kBytesPerMb)));
    }

    // A quit during the checks ends the move before anything is put in the new folder.
    if (steps.stop.stop_requested()) return fail(AppError::cancelled());
    // Put down, on the disk, before the copy fills the folder: a launcher killed while it copies
    // leaves a half copy that says what it is when the user picks the folder again.
    const fs::path mark = new_dir / kUnfinishedMoveMark;
    if (auto marked = write_file_atomic(mark, kUnfinishedMoveText); !marked) return fail(marked.error());

    CopyProgress progress{.done_bytes = 0, .total_bytes = total, .events = &events,
                          .last_emit = std::chrono::steady_clock::now()};
    std::vector<fs::path> created;
    auto undo = [&created, &new_dir](AppError error) {
        for (const auto& path : created) remove_quietly(path);
        // Last: an undo cut off half-way still leaves a copy that says what it is.
        forget_unfinished_move_mark(new_dir);
        return fail(std::move(error));
    };
    // The undo removes only what this move made: a name something else took meanwhile (only the
    // user's own processes can write here) is left to its owner and ends the move.
    auto claim = [&created, &new_dir](std::string_view entry) -> Result<void> {
        const fs::path path = new_dir / entry;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) return fail(entry_already_there(entry));
        created.push_back(path);
        return {};
    };
    if (carry_objects) {
        if (auto claimed = claim(kObjectsEntry); !claimed) return undo(claimed.error());
        if (auto copied = copy_checked_objects(progress, old_objects, new_dir / kObjectsFolder, steps); !copied) {
            return undo(copied.error());
        }
    } else if (!old_is_shared) {
        const auto changed = paths_in(old_dir, recorded.changed);
        const std::set<fs::path> left_behind(changed.begin(), changed.end());
        for (const auto& entry : entries) {
            if (entry == kInstalledIndexFile || entry == kInstallRecordFile) continue;
            if (auto claimed = claim(entry); !claimed) return undo(claimed.error());
            const LinkCopy links = carries_links(entry) ? LinkCopy::AsLinks : LinkCopy::LeftBehind;
            if (auto copied =
                    copy_tree_with_progress(progress, old_dir / entry, new_dir / entry, steps, links, left_behind);
                !copied) {
                return undo(copied.error());
            }
        }
        // A write while the copy read the tree moves a change time there: the copy may hold it.
        std::erase_if(recorded.matching, [&](const std::string& key) {
            if (recorded_tree_matches(old_dir, key)) return false;
            std::fprintf(stderr, "[datadir] %s changed while it was copied: it stays behind\n",
                         path_display_text(old_dir / key).c_str());
            remove_quietly(new_dir / key);
            recorded.changed.push_back(key);
            return true;
        });
        if (std::ranges::find(entries, kInstalledIndexFile) != entries.end()) {
            if (auto claimed = claim(kInstalledIndexFile); !claimed) return undo(claimed.error());
            if (auto rewritten = rewrite_installed_index(old_dir, new_dir, paths_in(old_dir, recorded.changed));
                !rewritten) {
                return undo(rewritten.error());
            }
        }
        if (!recorded.matching.empty()) {
            // The copies are new files, made by this move alone from trees that matched their
            // record before and after: the record goes with them as it is, the game's own files
            // still the game's, with what a copy changes taken from the copies.
            if (auto claimed = claim(kInstallRecordFile); !claimed) return undo(claimed.error());
            if (auto claimed = claim(kTreeFileSystemsFile); !claimed) return undo(claimed.error());
            if (auto noted = carry_install_record(old_dir, new_dir, recorded.matching); !noted) {
                return undo(noted.error());
            }
        }
    }

    // The last moment a quit may still undo the move; from here on it is let finish.
    if (steps.stop.stop_requested()) return undo(AppError::cancelled());
    emit_phase(events, "switching", total, total);
    // A failure here keeps the complete copy, with its mark: the pointer still names the old folder,
    // which is intact, and a new attempt refuses the half-filled folder rather than mixing two copies.
    if (auto switched = write_data_location(pointer_file, new_dir); !switched) return fail(switched.error());
    forget_unfinished_move_mark(new_dir);

    emit_phase(events, "cleaning", total, total);
    if (old_is_shared) {
        // Whoever else can change the old folder can put a link to the user's own folders in its
        // place, or in place of anything in it, at any time: before the move began as well as
        // during it, when no check of the folder can tell the swap. Nothing is removed from it.
        std::fprintf(stderr, "[datadir] other users can change %s: it is left as it is, with what it held\n",
                     path_display_text(old_dir).c_str());
        return DataDirMoved{.left_folder = old_dir, .open_to_others = std::move(open_to_others),
                            .left_changed = {}};
    }
    clean_up_old_folder(old_dir, judged, entries, same_folder(old_dir, pointer_file.parent_path()),
                        std::set<std::string>(recorded.changed.begin(), recorded.changed.end()));
    if (recorded.changed.empty()) return DataDirMoved{};
    return DataDirMoved{
        .left_folder = old_dir, .open_to_others = {}, .left_changed = paths_in(old_dir, recorded.changed)};
}

Result<void> keep_move_notice(const fs::path& app_dir, const DataDirMoveNotice& notice) {
    return write_json_atomic(app_dir / kMoveNoticeFile, write_json(notice));
}

std::optional<DataDirMoveNotice> kept_move_notice(const fs::path& app_dir) {
    const fs::path file = app_dir / kMoveNoticeFile;
    const auto text = read_file_bytes(file);
    if (!text) return std::nullopt;
    auto notice = read_json_text_as<DataDirMoveNotice>(*text);
    if (!notice) {
        remove_quietly(file);
        return std::nullopt;
    }
    return std::move(*notice);
}

void forget_move_notice(const fs::path& app_dir) {
    std::error_code ec;
    fs::remove(app_dir / kMoveNoticeFile, ec);
    if (ec) {
        std::fprintf(stderr, "[datadir] the closed notice of the folder left behind stays: %s\n",
                     app_error_message(error_from_io(ec)).c_str());
    }
}

boost::asio::awaitable<void> move_data_dir_task(std::shared_ptr<AppState> st, fs::path new_dir, MoveSteps steps) {
    AsyncMutex::Guard install_guard = co_await st->install_lock.lock();
    // A move sent as the page hears of a game's end would find the build unlike its record, and
    // leave it behind, until what the game wrote there is recorded.
    co_await wait_for_game_end_records();
    const fs::path old_dir = st->paths.data_dir;
    const fs::path pointer_file = st->paths.app_dir / kDataLocationFile;

    BlockingPool pool(1);
    // A named task: g++ 12 destroys a temporary lambda with captures twice inside co_await.
    auto task = [st, events = st->shell, old_dir, new_dir, pointer_file, steps = std::move(steps)] {
        const BlockingMovePart blocking;
        // A game an earlier run of the launcher left running writes on in the trees to be moved;
        // one that has ended since has its writes taken into the record first, as a launch would.
        const std::vector<std::string> secrets = secrets_known_for_user(*st);
        const SettledGames earlier = settle_games_left(pointer_file.parent_path(), old_dir, secrets);
        for (const std::string& line : earlier.lines) std::fprintf(stderr, "[datadir] %s\n", line.c_str());
        tell_ends_untold(*st, earlier.untold);
        if (earlier.running > 0) return Result<DataDirMoved>(fail(AppError::conflict(std::string(kCloseTheGame))));
        auto moved = copy_data_dir(*events, old_dir, new_dir, pointer_file, steps, last_players_game_dir(st), secrets);
        if (moved && moved->left_folder) {
            DataDirMoveNotice notice{.left_folder = path_display_text(*moved->left_folder), .open_to_others = {},
                                     .left_changed = {}};
            if (moved->open_to_others) notice.open_to_others = path_display_text(*moved->open_to_others);
            for (const auto& tree : moved->left_changed) notice.left_changed.push_back(path_display_text(tree));
            if (auto kept = keep_move_notice(pointer_file.parent_path(), notice); !kept) {
                std::fprintf(stderr, "[datadir] the notice of the folder left behind was not kept: %s\n",
                             app_error_message(kept.error()).c_str());
            }
        }
        return moved;
    };
    const Result<DataDirMoved> moved = co_await run_blocking(pool, std::move(task));

    if (moved) {
        std::optional<std::string> left_folder;
        std::optional<std::string> open_to_others;
        if (moved->left_folder) left_folder = path_display_text(*moved->left_folder);
        if (moved->open_to_others) open_to_others = path_display_text(*moved->open_to_others);
        std::vector<std::string> left_changed;
        for (const auto& tree : moved->left_changed) left_changed.push_back(path_display_text(tree));
        emit_data_dir_progress(*st->shell, DataDirProgress{.phase = "done", .done_bytes = 0, .total_bytes = 0,
                                                           .error = {}, .left_folder = std::move(left_folder),
                                                           .open_to_others = std::move(open_to_others),
                                                           .left_changed = std::move(left_changed)});
        co_await sleep_for(kPauseBeforeRestart);
        // Read at the last moment: the user may have chosen between the end and the restart.
        const DataDirMoveDone done{.process = ::getpid(), .offline_chosen = auth_offline_chosen(*st)};
        if (auto kept = keep_move_done(st->paths.app_dir, done); !kept) {
            std::fprintf(stderr, "[datadir] the restart will not keep the choice to go on without an account: %s\n",
                         app_error_message(kept.error()).c_str());
        }
        st->shell->restart();
        // The running launcher still uses the old paths: no install may start before it ends.
        co_await sleep_for(kHoldUntilExit);
        co_return;
    }
    // Free first, then tell: a page that answers "failed" with another try must find the way open.
    st->data_move_running = false;
    install_guard.release();
    emit_data_dir_progress(*st->shell, DataDirProgress{.phase = "failed", .done_bytes = 0, .total_bytes = 0,
                                                       .error = app_error_message(moved.error()),
                                                       .left_folder = {}, .open_to_others = {}, .left_changed = {}});
}

Result<void> start_data_dir_move(AppState& st, std::string_view typed, MoveSteps steps) {
    auto folder = validate_data_dir(st.paths, typed);
    if (!folder) return fail(folder.error());
    if (st.games.any_running()) return fail(AppError::conflict(std::string(kCloseTheGame)));
    if (st.data_move_running.exchange(true)) return fail(AppError::conflict("The data folder is already being moved"));
    boost::asio::co_spawn(boost::asio::make_strand(st.executor),
                          move_data_dir_task(st.shared_from_this(), std::move(*folder), std::move(steps)),
                          boost::asio::detached);
    return {};
}

void end_data_dir_move_for_exit() {
    MovesForExit& moves = moves_for_exit();
    moves.stop.request_stop();
    std::unique_lock guard(moves.lock);
    if (moves.blocking == 0) return;
    std::fprintf(stderr, "[datadir] the launcher ends during a data-folder move: waiting for the move to stop\n");
#ifdef VORN_TEST_HOOKS
    guard.unlock();
    pause_point("data-move-stopping");
    guard.lock();
#endif
    if (!moves.ended.wait_for(guard, kMoveEndPatience, [&moves] { return moves.blocking == 0; })) {
        std::fprintf(stderr, "[datadir] the data-folder move did not stop in time; the launcher ends without it\n");
    }
}

void forget_unfinished_move_mark(const fs::path& folder) {
    const fs::path mark = folder / kUnfinishedMoveMark;
    if (::unlink(mark.c_str()) == 0 || errno == ENOENT) return;
    const std::string why = app_error_message(last_system_error());
    std::fprintf(stderr, "[datadir] the mark of an unfinished move stays in %s: %s\n",
                 path_display_text(folder).c_str(), why.c_str());
}

}  // namespace vorn
