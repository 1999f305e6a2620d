#include "launch/game_leavings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_error.h"
#include "fsutil/change_time.h"
#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/folder_sharing.h"
#include "fsutil/path_locks.h"
#include "fsutil/paths.h"
#include "fsutil/set_aside.h"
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

// The batches over one build's Java files take turns: one would take another's temporaries for
// what a killed batch left.
PathLocks& java_file_batches() {
    static PathLocks batches;
    return batches;
}

// Makes the Java's files `names` in the open build folder `build` (`build_dir`) the user's alone to
// read and, for a text log, takes every one of `secrets` out of it, where they lie, the redacted
// logs written together. Gives, for each that could not be made so, what its console line adds.
std::map<std::string, std::string> keep_private_where_they_lie(int build, const fs::path& build_dir,
                                                               const std::vector<std::string>& names,
                                                               const std::vector<std::string>& secrets) {
    const auto turn = java_file_batches().lock(build_dir);
    std::map<std::string, std::string> failures;
    std::vector<std::string> logs;
    for (const std::string& name : names) {
        if (const std::error_code failed = make_private_where_it_lies(build, name, build_dir / name)) {
            failures.emplace(name, fmt::format(", but could not be made yours alone to read ({})", failed.message()));
        } else if (name.ends_with(kTextEnding)) {
            logs.push_back(name);
        }
    }
    if (logs.empty()) return failures;
    // Through the folder held open: each redacted copy is made beside its log there and takes its name.
    const fs::path through_folder = fmt::format("/proc/self/fd/{}", build);
    for (const auto& [name, why] : redact_files_privately(through_folder, logs, secrets)) {
        failures.emplace(name, fmt::format(", yours alone to read, but the tokens in it could not be taken out: {}",
                                           app_error_message(why)));
    }
    return failures;
}

// The same for the files `names` of `build_dir`, opened here; what could not be done is said on
// standard error, as nobody's console shows it.
void keep_private_telling_why_not(const fs::path& build_dir, const std::vector<std::string>& names,
                                  const std::vector<std::string>& secrets) {
    const FileDescriptor build(::open(build_dir.c_str(), kFolderFlags));
    if (build.get() < 0) return;
    for (const auto& [name, failed] : keep_private_where_they_lie(build.get(), build_dir, names, secrets)) {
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
    // Why they could not be moved.
    std::string why;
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
                               who, files.size(), path_display_text(build_dir), kept, path_display_text(folder), why,
                               names);
        }
        return fmt::format("{} left {} files in {}; they are moved to {}{} ({})", who, files.size(),
                           path_display_text(build_dir), path_display_text(folder), kept, names);
    }
};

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

std::optional<std::int64_t> jvm_leaving_pid(std::string_view name) {
    const auto digits = leaving_pid(name);
    std::int64_t pid = 0;
    if (!digits) return std::nullopt;
    const auto [end, failed] = std::from_chars(digits->data(), digits->data() + digits->size(), pid);
    if (failed != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
    return pid;
}

GameLeavings move_jvm_leavings(const fs::path& data_dir, const fs::path& build_dir, const fs::path& game_dir,
                               const std::vector<std::string>& secrets, const JavaFilesOf& of_game) {
    GameLeavings done;
    // The Java that crashed may be the game or a child of it (the singleplayer Java the client
    // runs), named by its own number either way. Another game of the build may still be writing
    // its own: an end takes what the game's own processes named after themselves, and a core file
    // no name ties to a game only while no other game runs there.
    // Another game's file, or one no game of the launcher left, stays where it lies for that game's
    // end or the next launch; but once its Java has ended, nobody else may read it (one still
    // writing it is left alone): that is for the caller, once the end is told.
    const auto treatment = [&](std::string_view name) {
        if (!is_jvm_leaving(name)) return Treatment::None;
        if (!of_game) return Treatment::Take;
        if (name == kCoreFile) return running_game_in_play(build_dir) ? Treatment::None : Treatment::Take;
        const auto pid = jvm_leaving_pid(name);
        if (!pid) return Treatment::None;
        const std::string named(name);
        if (of_game->may_own(named, *pid)) {
            const auto written = written_ns(build_dir, name);
            if (!written) return Treatment::None;
            if (of_game->owns(named, *pid, *written)) return Treatment::Take;
        }
        return process_lives(*pid) ? Treatment::None : Treatment::KeepPrivate;
    };
    // Nearly always there is none: the names alone spare reading the whole record for them.
    std::error_code listed;
    const bool any = std::ranges::any_of(fs::directory_iterator(build_dir, listed), [&](const fs::directory_entry& top) {
        return treatment(top.path().filename().native()) != Treatment::None;
    });
    if (!any) return done;
    std::vector<fs::path> taken;
    for (fs::path& file : unrecorded_top_files(data_dir, build_dir)) {
        const Treatment treat = treatment(file.filename().native());
        if (treat == Treatment::Take) taken.push_back(std::move(file));
        if (treat == Treatment::KeepPrivate) done.others.push_back(file.filename().native());
    }
    if (taken.empty()) return done;
    // Held open, so that what is made private and redacted is the file named in the folder listed,
    // never one a link swapped in for the folder leads to.
    const FileDescriptor build(::open(build_dir.c_str(), kFolderFlags));
    if (build.get() < 0) return done;
    std::vector<std::string> names;
    for (const fs::path& file : taken) names.push_back(file.filename().native());
    // Before anything decides where they go: whether they move or stay, they hold the token (a dump
    // too), and nobody else may read them from here on.
    const std::map<std::string, std::string> failures =
        keep_private_where_they_lie(build.get(), build_dir, names, secrets);
    const fs::path folder = game_dir / kCrashReportsFolder;
    // Judged once, when the first file is to go, and held open for all that follow.
    std::optional<Result<PrivateFolder>> reports;
    // Files that went, or stayed, alike are told together: by the thousand they would bury the
    // game's own first lines.
    std::vector<FilesAlike> told;
    const auto alike = [&](bool stays, std::string kept, std::string why) -> FilesAlike& {
        const auto same = std::ranges::find_if(told, [&](const FilesAlike& group) {
            return group.stays == stays && group.kept == kept && group.why == why;
        });
        if (same != told.end()) return *same;
        return told.emplace_back(
            FilesAlike{.stays = stays, .kept = std::move(kept), .why = std::move(why), .files = {}});
    };
    for (const fs::path& file : taken) {
        const std::string name = file.filename().native();
        const auto failure = failures.find(name);
        const std::string kept = failure == failures.end() ? std::string() : failure->second;
        if (!reports) {
            auto game = PrivateFolder::open(game_dir);
            reports = game ? game->folder_or_users_link(kCrashReportsFolder)
                           : Result<PrivateFolder>(fail(game.error()));
        }
        auto moved = *reports ? (*reports)->set_aside(file, free_name_keeping_ending(file.filename()))
                              : Result<fs::path>(fail(reports->error()));
        if (!moved) {
            const std::string why = app_error_message(moved.error());
            std::string kept_so = kept;
            if (kept.empty()) kept_so = name.ends_with(kTextEnding) ? kKeptRedacted : kKeptPrivate;
            alike(true, std::move(kept_so), why).files.emplace_back(file, file);
            if (name.starts_with(kCrashLogPrefix)) {
                done.crash_log_left = CrashLogLeft{.path = path_display_text(file), .why = why};
            }
            continue;
        }
        alike(false, kept, "").files.emplace_back(file, *moved);
        if (name.starts_with(kCrashLogPrefix)) done.crash_log = *moved;
    }
    for (const FilesAlike& group : told) done.lines.push_back(group.line(of_game.has_value(), build_dir, folder));
    return done;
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
