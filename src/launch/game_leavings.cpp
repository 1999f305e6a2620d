#include "launch/game_leavings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "app/app_error.h"
#include "fsutil/change_time.h"
#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/folder_sharing.h"
#include "fsutil/folder_writes.h"
#include "fsutil/path_locks.h"
#include "fsutil/paths.h"
#include "fsutil/set_aside.h"
#include "fsutil/stored_json.h"
#include "installer/install_record.h"
#include "launch/crash_report.h"
#include "launch/process_facts.h"
#include "launch/redacted_file.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCrashLogPrefix = "hs_err_pid";
// Prefix and ending of each name with the process id between them.
constexpr std::pair<std::string_view, std::string_view> kPidNames[] = {
    {kCrashLogPrefix, ".log"},
    {"replay_pid", ".log"},
    {"java_pid", ".hprof"},
    {"core.", ""},
};
constexpr std::string_view kCoreFile = "core";
// The Java's text files, which hold its whole command line (the game's token among it); the dumps
// are binary and are kept as they are.
constexpr std::string_view kTextEnding = ".log";

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How a file that stays is left, as the console line says it.
constexpr std::string_view kKeptRedacted = ", yours alone to read with the tokens taken out";
constexpr std::string_view kKeptPrivate = ", yours alone to read";
// A line names this many of the files it tells of; a Java that crashed in a loop leaves thousands.
constexpr std::size_t kNamesInALine = 3;
// A launch rewrites and moves up to this many Java files before its game starts, as few cost next to
// nothing; more are only made private then, and rewritten and moved beside the game.
constexpr std::size_t kMovedBeforeTheStart = 32;
// What older launchers put between a Java file's name and the random digits of its temporary.
constexpr std::string_view kOlderTempSuffix = ".tmp";

// The batches over one build's Java files take turns at taking their files in hand: making them
// private, and clearing what killed batches left of them.
PathLocks& java_file_batches() {
    static PathLocks batches;
    return batches;
}

// The names of each build folder's Java files that a batch of this launcher has in hand: no other
// batch takes them, and what is left of a killed batch is told from what a live one writes, until
// the batch lets them go.
struct JavaFileClaims {
    std::mutex lock;
    std::condition_variable let_go;
    std::map<std::string, std::set<std::string>> held;
};

JavaFileClaims& java_file_claims() {
    static JavaFileClaims claims;
    return claims;
}

std::string claims_key(const fs::path& build_dir) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(build_dir, ec);
    return (ec ? build_dir : absolute).lexically_normal().native();
}

// Whether a batch has the file `name` of `build_dir` in hand.
bool in_a_batch(const fs::path& build_dir, const std::string& name) {
    JavaFileClaims& claims = java_file_claims();
    std::lock_guard hold(claims.lock);
    const auto folder = claims.held.find(claims_key(build_dir));
    return folder != claims.held.end() && folder->second.contains(name);
}

}  // namespace

// What a batch has in hand: its names, claimed for it, and the folder held open.
struct JavaFilesInHand {
    fs::path build_dir;
    FileDescriptor build;
    std::vector<std::string> names;
    // For each that could not be made so, what its console line adds.
    std::map<std::string, std::string> failures;

    JavaFilesInHand() = default;
    JavaFilesInHand(const JavaFilesInHand&) = delete;
    JavaFilesInHand& operator=(const JavaFilesInHand&) = delete;
    ~JavaFilesInHand() {
        if (names.empty()) return;
        JavaFileClaims& claims = java_file_claims();
        std::lock_guard hold(claims.lock);
        auto& held = claims.held[claims_key(build_dir)];
        for (const std::string& name : names) held.erase(name);
        claims.let_go.notify_all();
    }
};

namespace {

// What a batch does with the files another batch has in hand: leaves them to it, or waits until it
// lets them go (an end, for its game's own files, which only a batch of a few seconds can hold: one
// that keeps another game's files from others).
enum class OthersFiles { Leave, Wait };

// Takes the Java's files `names` of `build_dir` in hand, and makes them the user's alone to read
// where they lie. With `clear_left_overs`, what killed batches left at the folder's top of a Java
// file that no live batch has in hand goes too. None when the folder cannot be opened.
std::unique_ptr<JavaFilesInHand> take_in_hand(const fs::path& build_dir, const std::vector<std::string>& names,
                                              OthersFiles others, bool clear_left_overs = false) {
    auto taken = std::make_unique<JavaFilesInHand>();
    taken->build_dir = build_dir;
    // Held open, so that what is made private and redacted is the file named in the folder listed,
    // never one a link swapped in for the folder leads to.
    taken->build.reset(::open(build_dir.c_str(), kFolderFlags));
    if (taken->build.get() < 0) return nullptr;
    const auto turn = java_file_batches().lock(build_dir);
    {
        JavaFileClaims& claims = java_file_claims();
        std::unique_lock hold(claims.lock);
        const std::string key = claims_key(build_dir);
        if (others == OthersFiles::Wait) {
            claims.let_go.wait(hold, [&] {
                const auto& held = claims.held[key];
                return std::ranges::none_of(names, [&](const std::string& name) { return held.contains(name); });
            });
        }
        auto& held = claims.held[key];
        for (const std::string& name : names) {
            if (held.insert(name).second) taken->names.push_back(name);
        }
    }
    if (clear_left_overs) {
        const std::set<std::string_view> ours(taken->names.begin(), taken->names.end());
        const fs::path through_folder = fmt::format("/proc/self/fd/{}", taken->build.get());
        std::error_code listed;
        for (const fs::directory_entry& top : fs::directory_iterator(through_folder, listed)) {
            const std::string name = top.path().filename().native();
            const auto target = batch_temp_target(name);
            if (!target || !is_jvm_leaving(*target)) continue;
            if (!ours.contains(*target) && in_a_batch(build_dir, std::string(*target))) continue;
            remove_batch_left_over(through_folder, name);
        }
    }
    for (const std::string& name : taken->names) {
        if (const std::error_code failed = make_private_where_it_lies(taken->build.get(), name, build_dir / name)) {
            taken->failures.emplace(name,
                                    fmt::format(", but could not be made yours alone to read ({})", failed.message()));
        }
    }
    return taken;
}

// Takes every one of `secrets` out of the text logs in hand, where they lie, the redacted logs
// written together.
void redact_in_hand(JavaFilesInHand& taken, const std::vector<std::string>& secrets) {
    std::vector<std::string> logs;
    for (const std::string& name : taken.names) {
        if (name.ends_with(kTextEnding) && !taken.failures.contains(name)) logs.push_back(name);
    }
    if (logs.empty()) return;
    // Through the folder held open: each redacted copy is made beside its log there and takes its name.
    const fs::path through_folder = fmt::format("/proc/self/fd/{}", taken.build.get());
    for (const auto& [name, why] : redact_files_privately(through_folder, logs, secrets)) {
        taken.failures.emplace(name, fmt::format(", yours alone to read, but the tokens in it could not be taken out: {}",
                                                 app_error_message(why)));
    }
}

// Makes the files `names` of `build_dir` private and redacted where they lie, but for those another
// batch has in hand; what could not be done is said on standard error, as nobody's console shows it.
void keep_private_telling_why_not(const fs::path& build_dir, const std::vector<std::string>& names,
                                  const std::vector<std::string>& secrets) {
    const auto taken = take_in_hand(build_dir, names, OthersFiles::Leave);
    if (!taken) return;
    redact_in_hand(*taken, secrets);
    for (const auto& [name, failed] : taken->failures) {
        std::fprintf(stderr, "[launch] %s%s\n", path_display_text(build_dir / name).c_str(), failed.c_str());
    }
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in the name of a Java's file; none for a bare core file or another name.
std::optional<std::string_view> leaving_pid(std::string_view name) {
    for (const auto& [prefix, ending] : kPidNames) {
        if (name.size() <= prefix.size() + ending.size() || !name.starts_with(prefix) || !name.ends_with(ending)) {
            continue;
        }
        const std::string_view pid = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
        if (all_digits(pid)) return pid;
    }
    return std::nullopt;
}

enum class Treatment { None, Take, KeepPrivate };

// The Java's files that a batch moved, or left where they lie, alike: one console line for all.
struct FilesAlike {
    bool stays = false;
    // What the line adds of how they were left.
    std::string kept;
    // Why the first of them could not be moved, and what that shares with the others.
    std::string why;
    std::string kind;
    // Each where it was and where it is now.
    std::vector<std::pair<fs::path, fs::path>> files;

    // At a game's end (`games`) they are named the game's; at a launch nobody knows whose they are.
    std::string line(bool games, const fs::path& build_dir, const fs::path& folder) const {
        if (files.size() == 1) {
            const auto& [was, is] = files.front();
            const std::string_view who = games ? "The game's Java" : "A Java";
            if (stays) {
                return fmt::format("{} left {}, which stays there{}; it could not be moved to {}: {}", who,
                                   path_display_text(was), kept, path_display_text(folder), why);
            }
            return fmt::format("{} left {} in {}; it is moved to {}{}", who, path_display_text(was.filename()),
                               path_display_text(build_dir), path_display_text(is), kept);
        }
        const std::string_view who = games ? "The game's Java" : "Java";
        // The first by name; the files themselves are taken in the folder's own order, which costs
        // the file system least.
        std::vector<std::string> first;
        for (const auto& [was, is] : files) first.push_back(is.filename().native());
        const std::size_t named = std::min(first.size(), kNamesInALine);
        std::ranges::partial_sort(first, first.begin() + static_cast<std::ptrdiff_t>(named));
        std::string names;
        for (std::size_t i = 0; i < named; ++i) {
            names += fmt::format("{}{}", i == 0 ? "" : ", ", path_display_text(fs::path(first[i])));
        }
        if (files.size() > kNamesInALine) names += fmt::format(" and {} more", files.size() - kNamesInALine);
        if (stays) {
            return fmt::format("{} left {} files in {}, which stay there{}; they could not be moved to {}: {} ({})",
                               who, files.size(), path_display_text(build_dir), kept, path_display_text(folder), kind,
                               names);
        }
        return fmt::format("{} left {} files in {}; they are moved to {}{} ({})", who, files.size(),
                           path_display_text(build_dir), path_display_text(folder), kept, names);
    }
};

// What a move that failed for its own file shares with the others that failed alike: the system's
// reason its message ends with ("Couldn't move <file> aside to <target> (Permission denied)"),
// not the file it names.
std::string failure_kind(const AppError& error) {
    const std::string& detail = error.detail;
    const std::size_t open = detail.rfind(" (");
    if (!detail.ends_with(')') || open == std::string::npos) return app_error_message(error);
    return detail.substr(open + 2, detail.size() - open - 3);
}

// When the file `name` in `folder` was last written, at the latest, in nanoseconds since 1970; none
// when it is no plain file.
std::optional<std::int64_t> written_ns(const fs::path& folder, std::string_view name) {
    struct stat st {};
    if (::lstat((folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return latest_write_ns(st.st_mtim);
}

// The process that holds `pid` now, running or ended and not reaped.
std::optional<GameMember> holder_of(std::int64_t pid) {
    const FileDescriptor process = open_process(pid);
    const auto stat = process.get() < 0 ? std::nullopt : process_stat(process.get());
    if (!stat) return std::nullopt;
    return GameMember{pid, stat->start_ticks};
}

}  // namespace

bool JavaFilesOwned::may_own(const std::string& name, std::int64_t pid) const {
    if (const auto seen = judged.find(name); seen != judged.end()) return seen->second;
    return std::ranges::any_of(processes, [pid](const GameMember& process) { return process.pid == pid; });
}

bool JavaFilesOwned::owns(const std::string& name, std::int64_t pid, std::int64_t written) const {
    if (const auto seen = judged.find(name); seen != judged.end()) return seen->second;
    const std::uint64_t written_ticks = boot_ticks_at(written);
    // The game's latest process of that number that had started by the time of the write.
    std::optional<std::uint64_t> latest;
    for (const GameMember& process : processes) {
        if (process.pid == pid && process.start_ticks <= written_ticks && (!latest || process.start_ticks > *latest)) {
            latest = process.start_ticks;
        }
    }
    if (!latest) return false;
    // A process given the number after it, which had started by then, wrote it.
    const auto holder = holder_of(pid);
    return !holder || holder->start_ticks == *latest || holder->start_ticks > written_ticks ||
           holder->start_ticks < *latest;
}

JavaFilesOwned java_files_owned(const GameSeen& seen) {
    JavaFilesOwned owned{.processes = seen.members, .judged = seen.java_files};
    owned.processes.push_back(seen.tree.top);
    return owned;
}

void keep_ended_java_files_private(const fs::path& build_dir, const std::vector<std::string>& secrets,
                                   const JavaFilesOwned& of_game, std::set<std::string>& done) {
    std::vector<std::string> ended;
    std::error_code listed;
    for (const fs::directory_entry& top : fs::directory_iterator(build_dir, listed)) {
        std::string name = top.path().filename().native();
        const auto pid = jvm_leaving_pid(name);
        // By its name first: a file named after no process of the game costs nothing more.
        if (!pid || done.contains(name) || !of_game.may_own(name, *pid)) continue;
        const auto written = written_ns(build_dir, name);
        if (!written || !of_game.owns(name, *pid, *written)) continue;
        // Its writer still runs while one of the game's processes holds its number.
        const auto holder = holder_of(*pid);
        if (holder && process_lives(*pid) && std::ranges::find(of_game.processes, *holder) != of_game.processes.end()) {
            continue;
        }
        ended.push_back(std::move(name));
    }
    if (ended.empty() || find_shared_folder(build_dir)) return;
    keep_private_telling_why_not(build_dir, ended, secrets);
    done.insert(std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()));
}

bool is_jvm_leaving(std::string_view name) { return name == kCoreFile || leaving_pid(name).has_value(); }

bool is_jvm_leaving_temporary(std::string_view name) {
    if (const auto target = batch_temp_target(name)) return is_jvm_leaving(*target);
    for (std::size_t at = name.find(kOlderTempSuffix); at != std::string_view::npos;
         at = name.find(kOlderTempSuffix, at + 1)) {
        if (is_jvm_leaving(name.substr(0, at))) return is_temp_name_of(name, name.substr(0, at));
    }
    return false;
}

bool is_kept_jvm_leaving(std::string_view name) {
    if (is_jvm_leaving(name)) return true;
    // As `free_name_keeping_ending` numbers it: "<stem>-<n><ending>".
    const fs::path path{std::string(name)};
    const std::string stem = path.stem().native();
    const std::string ending = path.extension().native();
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string::npos || !all_digits(std::string_view(stem).substr(dash + 1))) return false;
    return is_jvm_leaving(stem.substr(0, dash) + ending);
}

std::optional<std::int64_t> jvm_leaving_pid(std::string_view name) {
    const auto digits = leaving_pid(name);
    std::int64_t pid = 0;
    if (!digits) return std::nullopt;
    const auto [end, failed] = std::from_chars(digits->data(), digits->data() + digits->size(), pid);
    if (failed != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
    return pid;
}

namespace {

// The Java files at the top of `build_dir` that the record does not hold and that are the user's
// alone, by what is to be done with them (see `move_jvm_leavings`); none that a batch has in hand.
// `left_overs` is told whether a killed batch left anything of a Java file there.
struct JavaFilesFound {
    std::vector<std::string> taken;
    std::vector<std::string> others;
};

JavaFilesFound find_java_files(const fs::path& data_dir, const fs::path& build_dir, const JavaFilesOf& of_game,
                               bool* left_overs = nullptr) {
    JavaFilesFound found;
    // The Java that crashed may be the game or a child of it (the singleplayer Java the client
    // runs), named by its own number either way. Another game of the build may still be writing
    // its own: an end takes what the game's own processes named after themselves, and a core file
    // no name ties to a game only while no other game runs there.
    // Another game's file, or one no game of the launcher left, stays where it lies for that game's
    // end or the next launch; but once its Java has ended, nobody else may read it (one still
    // writing it is left alone): that is for the caller, once the end is told.
    const auto treatment = [&](std::string_view name) {
        if (!is_jvm_leaving(name)) return Treatment::None;
        const std::string named(name);
        // Another batch's to finish (a launch's going on beside its game, or an end's), but for a
        // game's own file, which its end waits for.
        if (!of_game) return in_a_batch(build_dir, named) ? Treatment::None : Treatment::Take;
        if (name == kCoreFile) {
            // One a launch found before its game started is that launch's.
            if (running_game_in_play(build_dir) || in_a_batch(build_dir, named)) return Treatment::None;
            return Treatment::Take;
        }
        const auto pid = jvm_leaving_pid(name);
        if (!pid) return Treatment::None;
        if (of_game->may_own(named, *pid)) {
            const auto written = written_ns(build_dir, name);
            if (!written) return Treatment::None;
            if (of_game->owns(named, *pid, *written)) return Treatment::Take;
        }
        return process_lives(*pid) || in_a_batch(build_dir, named) ? Treatment::None : Treatment::KeepPrivate;
    };
    // Nearly always there is none: the names alone spare reading the whole record for them.
    std::error_code listed;
    bool any = false;
    for (const fs::directory_entry& top : fs::directory_iterator(build_dir, listed)) {
        const std::string name = top.path().filename().native();
        if (left_overs && !*left_overs) {
            const auto target = batch_temp_target(name);
            *left_overs = target && is_jvm_leaving(*target);
        }
        if (treatment(name) != Treatment::None) {
            any = true;
            if (!left_overs || *left_overs) break;
        }
    }
    if (!any) return found;
    for (fs::path& file : unrecorded_top_files(data_dir, build_dir)) {
        std::string name = file.filename().native();
        const Treatment treat = treatment(name);
        if (treat == Treatment::Take) found.taken.push_back(std::move(name));
        if (treat == Treatment::KeepPrivate) found.others.push_back(std::move(name));
    }
    return found;
}

// Moves the files in hand into `game_dir`'s crash reports, but for those the crash reports cannot
// take, which stay; tells what became of them in a few lines, at a game's end (`games`) naming
// them the game's.
GameLeavings move_in_hand(const JavaFilesInHand& taken, const fs::path& game_dir, bool games) {
    GameLeavings done;
    const fs::path& build_dir = taken.build_dir;
    const fs::path folder = game_dir / kCrashReportsFolder;
    // Judged once, when the first file is to go, and held open for all that follow.
    std::optional<Result<PrivateFolder>> reports;
    // Files that went, or stayed, alike are told together: by the thousand they would bury the
    // game's own first lines. Alike is what the line says of them, never the file each one names.
    std::vector<FilesAlike> told;
    std::map<std::tuple<bool, std::string, std::string>, std::size_t> told_at;
    const auto alike = [&](bool stays, std::string kept, std::string why, std::string kind) -> FilesAlike& {
        const auto [at, added] = told_at.try_emplace(std::tuple(stays, kept, kind), told.size());
        if (!added) return told[at->second];
        return told.emplace_back(FilesAlike{
            .stays = stays, .kept = std::move(kept), .why = std::move(why), .kind = std::move(kind), .files = {}});
    };
    for (const std::string& name : taken.names) {
        const fs::path file = build_dir / name;
        const auto failure = taken.failures.find(name);
        const std::string kept = failure == taken.failures.end() ? std::string() : failure->second;
        if (!reports) {
            auto game = PrivateFolder::open(game_dir);
            reports = game ? game->folder_or_users_link(kCrashReportsFolder)
                           : Result<PrivateFolder>(fail(game.error()));
        }
        auto moved = *reports ? (*reports)->set_aside(file, free_name_keeping_ending(file.filename()))
                              : Result<fs::path>(fail(reports->error()));
        if (!moved) {
            std::string why = app_error_message(moved.error());
            // The crash reports' own failure is every file's alike.
            std::string kind = *reports ? failure_kind(moved.error()) : why;
            std::string kept_so = kept;
            if (kept.empty()) kept_so = name.ends_with(kTextEnding) ? kKeptRedacted : kKeptPrivate;
            if (name.starts_with(kCrashLogPrefix)) {
                done.crash_log_left = CrashLogLeft{.path = path_display_text(file), .why = why};
            }
            alike(true, std::move(kept_so), std::move(why), std::move(kind)).files.emplace_back(file, file);
            continue;
        }
        alike(false, kept, "", "").files.emplace_back(file, *moved);
        if (name.starts_with(kCrashLogPrefix)) done.crash_log = *moved;
    }
    for (const FilesAlike& group : told) done.lines.push_back(group.line(games, build_dir, folder));
    return done;
}

}  // namespace

GameLeavings move_jvm_leavings(const fs::path& data_dir, const fs::path& build_dir, const fs::path& game_dir,
                               const std::vector<std::string>& secrets, const JavaFilesOf& of_game) {
    JavaFilesFound found = find_java_files(data_dir, build_dir, of_game);
    GameLeavings done;
    if (!found.taken.empty()) {
        // Before anything decides where they go: whether they move or stay, they hold the token (a
        // dump too), and nobody else may read them from here on.
        if (const auto taken = take_in_hand(build_dir, found.taken, OthersFiles::Wait)) {
            redact_in_hand(*taken, secrets);
            done = move_in_hand(*taken, game_dir, of_game.has_value());
        }
    }
    done.others = std::move(found.others);
    return done;
}

JavaFilesAtLaunch take_java_files_at_launch(const fs::path& data_dir, const fs::path& build_dir,
                                            const fs::path& game_dir, const std::vector<std::string>& secrets) {
    JavaFilesAtLaunch at_launch;
    bool left_overs = false;
    const JavaFilesFound found = find_java_files(data_dir, build_dir, std::nullopt, &left_overs);
    if (found.taken.empty() && !left_overs) return at_launch;
    std::shared_ptr<JavaFilesInHand> taken = take_in_hand(build_dir, found.taken, OthersFiles::Leave, true);
    if (!taken || taken->names.empty()) return at_launch;
    if (taken->names.size() <= kMovedBeforeTheStart) {
        redact_in_hand(*taken, secrets);
        at_launch.done = move_in_hand(*taken, game_dir, false);
        return at_launch;
    }
    at_launch.lines.push_back(fmt::format(
        "Java left {} files in {}: they are yours alone to read from now on, and go to {} with the tokens taken "
        "out while the game starts",
        taken->names.size(), path_display_text(build_dir), path_display_text(game_dir / kCrashReportsFolder)));
    at_launch.in_hand = std::move(taken);
    return at_launch;
}

GameLeavings finish_java_files_at_launch(const std::shared_ptr<JavaFilesInHand>& taken, const fs::path& game_dir,
                                         const std::vector<std::string>& secrets) {
    if (!taken) return {};
    redact_in_hand(*taken, secrets);
    return move_in_hand(*taken, game_dir, false);
}

void keep_others_java_files_private(const fs::path& build_dir, const std::vector<std::string>& names,
                                    const std::vector<std::string>& secrets) {
    if (names.empty() || find_shared_folder(build_dir)) return;
    keep_private_telling_why_not(build_dir, names, secrets);
}

GameLeavings move_game_end_leavings(const fs::path& data_dir, const std::vector<fs::path>& roots,
                                    const fs::path& game_dir, const std::vector<std::string>& secrets,
                                    const JavaFilesOwned& of_game) {
    // Only the build's own folder and the way to it need be the user's alone for a file at its top
    // to be moved; the whole tree is judged once, when what the game wrote is recorded.
    if (roots.empty() || find_shared_folder(roots.front())) return {};
    return move_jvm_leavings(data_dir, roots.front(), game_dir, secrets, of_game);
}

void record_game_writes(const fs::path& data_dir, const std::vector<fs::path>& roots) {
    if (auto taken = take_game_entries(data_dir, roots); !taken) {
        std::fprintf(stderr, "[launch] could not record what the game wrote in its folders: %s\n",
                     app_error_message(taken.error()).c_str());
    }
}

GameLeavings settle_game_end(const fs::path& data_dir, const std::vector<fs::path>& roots, const fs::path& game_dir,
                             const std::vector<std::string>& secrets, const JavaFilesOwned& of_game) {
    GameLeavings done = move_game_end_leavings(data_dir, roots, game_dir, secrets, of_game);
    if (!roots.empty()) keep_others_java_files_private(roots.front(), done.others, secrets);
    record_game_writes(data_dir, roots);
    return done;
}

}  // namespace vorn
