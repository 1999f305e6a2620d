#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launch/game_tree.h"
#include "launch/running_games.h"

namespace vorn {

// The game runs in its build's folder, where a Java that crashes leaves its crash log
// ("hs_err_pid<pid>.log"), its compiler's replay file ("replay_pid<pid>.log"), a heap dump
// ("java_pid<pid>.hprof") or a core file ("core", "core.<pid>"). Whether `name` is one of them.
bool is_jvm_leaving(std::string_view name);
// The number of the process a Java's file is named after; none for a bare core file or another name.
std::optional<std::int64_t> jvm_leaving_pid(std::string_view name);
// Whether `name` is the temporary of a Java's file that a batch of the launcher writes while it
// rewrites that file without the tokens (`is_batch_temp_name_of`), or that an older launcher wrote
// ("<name>.tmp", "<name>.tmp-<12 hex digits>"). Nothing runs or loads it.
bool is_jvm_leaving_temporary(std::string_view name);
inline bool is_jvm_leaving_or_temporary(std::string_view name) {
    return is_jvm_leaving(name) || is_jvm_leaving_temporary(name);
}
// Whether `name` is a Java's file as the crash reports take it in: under its own name, or numbered
// when that was taken ("hs_err_pid7-2.log").
bool is_kept_jvm_leaving(std::string_view name);

// What was done with what the game left: lines for its console (a few, however many files), where
// the crash log went, or where it stayed.
struct GameLeavings {
    std::vector<std::string> lines;
    std::optional<std::filesystem::path> crash_log;
    std::optional<CrashLogLeft> crash_log_left;
    // At a game's end, the Java files at the build's top that are no game's and whose Java has
    // ended: to be kept from others (`keep_others_java_files_private`) once the end is told, which
    // they must not hold back.
    std::vector<std::string> others;
};

// Which of the Java's files at the top of the build's folder are a game's own: named after one of
// its processes and written by that process, not by another given its number before or since.
struct JavaFilesOwned {
    // The game's processes, the top among them.
    std::vector<GameMember> processes;
    // The files judged when they appeared, by the process they are named after as it was then.
    std::map<std::string, bool> judged;

    // Whether the file `name`, named after `pid` and last written at `written_ns` (nanoseconds since
    // 1970), is the game's: as judged when it appeared; otherwise when the latest process of that
    // number that had started by then is one of the game's. Blocking: reads /proc.
    bool owns(const std::string& name, std::int64_t pid, std::int64_t written_ns) const;
    // Whether the file `name`, named after `pid`, may be the game's at all, by its name alone: judged
    // the game's when it appeared, or named after a number one of the game's processes had. A Java
    // names its files after itself, so the files of a folder cost the game's end no more than that.
    bool may_own(const std::string& name, std::int64_t pid) const;
};

// What the launcher saw of a game, for its Java files.
JavaFilesOwned java_files_owned(const GameSeen& seen);

// Which of the Java's files a call takes: at a launch, with no game of the build running, every
// one (none given); at a game's end, the game's own.
using JavaFilesOf = std::optional<JavaFilesOwned>;

// The Java files at the top of `build_dir` that are the game's (`of_game`) and whose process has
// ended are made the user's alone to read and have `secrets` taken out where they lie, at once
// rather than at the game's end: a crashed client's log holds the token while its server saves.
// Each name once (`done`). Nothing is done while others could change the build's folder. Blocking.
void keep_ended_java_files_private(const std::filesystem::path& build_dir, const std::vector<std::string>& secrets,
                                   const JavaFilesOwned& of_game, std::set<std::string>& done);

// Moves the Java's crash and dump files at the top of the recorded `build_dir` that the record does
// not hold and that are the user's alone into `game_dir`/crash-reports (made the user's alone, or a
// link of the user's to a folder of the user's alone), never over a file there and deleting
// nothing. Each file is first made the user's alone to read (0600) where it lies, and its text
// logs have `secrets` redacted there: the user shares them, and one that cannot be moved stays so,
// unrecorded, for a later launch to move. What a batch the launcher was killed in left beside them
// goes. At a game's end (`of_game` given) only the files named the game's own are taken: another
// game's stay for that game's end, and a file no game of the launcher left is no game's crash
// report (the ones whose Java has ended are given back in `others`); a bare core file is taken only
// while no other game of this process that has not ended runs from `build_dir`. A file another
// batch of the launcher has in hand is that batch's to finish. Blocking.
GameLeavings move_jvm_leavings(const std::filesystem::path& data_dir, const std::filesystem::path& build_dir,
                               const std::filesystem::path& game_dir, const std::vector<std::string>& secrets,
                               const JavaFilesOf& of_game = std::nullopt);

// The Java files at the top of a build's folder that a batch of this launcher has in hand: no other
// batch of this process takes them until it lets them go, when it is destroyed.
struct JavaFilesInHand;

// The Java files a launch found at the top of the build's folder, when no game of the build runs.
struct JavaFilesAtLaunch {
    // What was done with them before the start, when they were few.
    GameLeavings done;
    // What the console says at once of those that are rewritten and moved beside the game.
    std::vector<std::string> lines;
    // Those, in hand and made the user's alone to read already; none when there are none.
    std::shared_ptr<JavaFilesInHand> in_hand;
};

// What a launch does with the Java's files at the top of `build_dir` before its game starts, as
// `move_jvm_leavings` does at a launch: all of them are made the user's alone to read where they
// lie, and what killed batches left of them goes. A few are rewritten without `secrets` and moved
// into `game_dir`'s crash reports as well; many are left in hand, for
// `finish_java_files_at_launch` beside the game, so that they never hold up its start. Blocking.
JavaFilesAtLaunch take_java_files_at_launch(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& build_dir,
                                            const std::filesystem::path& game_dir,
                                            const std::vector<std::string>& secrets);

// Rewrites the files a launch left in hand without `secrets` and moves them into `game_dir`'s crash
// reports, each keeping the time the Java wrote it, so that none is taken for the report of a game
// started since; what was done, in a few lines. Blocking.
GameLeavings finish_java_files_at_launch(const std::shared_ptr<JavaFilesInHand>& taken,
                                         const std::filesystem::path& game_dir,
                                         const std::vector<std::string>& secrets);

// The files `names` at the top of `build_dir` made the user's alone to read and redacted of
// `secrets` where they lie, unless others could change the build's folder; what could not be done
// is said on standard error. Blocking.
void keep_others_java_files_private(const std::filesystem::path& build_dir, const std::vector<std::string>& names,
                                    const std::vector<std::string>& secrets);

// The end of a game, for the trees it ran from (its build's folder first), in two
// steps. First, unless someone else could change the build's folder or the way to it, its Java's
// files are moved out of it as above: cheap, and what the crash dialog names. Blocking.
GameLeavings move_game_end_leavings(const std::filesystem::path& data_dir,
                                    const std::vector<std::filesystem::path>& roots,
                                    const std::filesystem::path& game_dir, const std::vector<std::string>& secrets,
                                    const JavaFilesOwned& of_game);

// Then what the game wrote in the trees is recorded as its own (`take_game_entries`), which judges
// and walks every tree: its end is told before this, while the trees are still held in play. An
// end no launcher saw takes what the game wrote until the start that settles it. A failure is told
// on standard error; the next launch judges what is left. Blocking.
void record_game_writes(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& roots);

// Both steps, one after the other. Blocking.
GameLeavings settle_game_end(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& roots,
                             const std::filesystem::path& game_dir, const std::vector<std::string>& secrets,
                             const JavaFilesOwned& of_game);

}  // namespace vorn
