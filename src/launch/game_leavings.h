#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launch/running_games.h"

namespace vorn {

// The game runs in its build's folder, where a Java that crashes leaves its crash log
// ("hs_err_pid<pid>.log"), its compiler's replay file ("replay_pid<pid>.log"), a heap dump
// ("java_pid<pid>.hprof") or a core file ("core", "core.<pid>"). Whether `name` is one of them.
bool is_jvm_leaving(std::string_view name);
// The number of the process a Java's file is named after; none for a bare core file or another name.
std::optional<std::int64_t> jvm_leaving_pid(std::string_view name);

// What was done with what the game left: lines for its console, where the crash log went, or
// where it stayed.
struct GameLeavings {
    std::vector<std::string> lines;
    std::optional<std::filesystem::path> crash_log;
    std::optional<CrashLogLeft> crash_log_left;
};

// Which of the Java's files a call takes: at a launch, with no game of the build running, every
// one (none given); at a game's end, those named after the game's own processes (their numbers).
using JavaFilesOf = std::optional<std::set<std::int64_t>>;

// Moves the Java's crash and dump files at the top of the recorded `build_dir` that the record does
// not hold and that are the user's alone into `game_dir`/crash-reports (made the user's alone, or a
// link of the user's to a folder of the user's alone), never over a file there and deleting
// nothing. Each file is first made the user's alone to read (0600) where it lies, and its text
// logs have `secrets` redacted there: the user shares them, and one that cannot be moved stays so,
// unrecorded, for a later launch to move. At a game's end (`of_game` given) only the files named
// after the game's own processes are taken, whoever has their numbers now: another game's stay for
// that game's end, and a file no game of the launcher left is no game's crash report (both are made
// private and redacted where they lie once their Java has ended); a bare core
// file is taken only while no other game of this process that has not ended runs from `build_dir`.
// Blocking.
GameLeavings move_jvm_leavings(const std::filesystem::path& data_dir, const std::filesystem::path& build_dir,
                               const std::filesystem::path& game_dir, const std::vector<std::string>& secrets,
                               const JavaFilesOf& of_game = std::nullopt);

// The end of a game, for the trees it ran from (its build's folder first), in two
// steps. First, unless someone else could change the build's folder or the way to it, its Java's
// files are moved out of it as above: cheap, and what the crash dialog names. Blocking.
GameLeavings move_game_end_leavings(const std::filesystem::path& data_dir,
                                    const std::vector<std::filesystem::path>& roots,
                                    const std::filesystem::path& game_dir, const std::vector<std::string>& secrets,
                                    const std::set<std::int64_t>& game_pids);

// Then what the game wrote in the trees is recorded as its own (`take_game_entries`), which judges
// and walks every tree: its end is told before this, while the trees are still held in play. An
// end no launcher saw takes what the game wrote until the start that settles it. A failure is told
// on standard error; the next launch judges what is left. Blocking.
void record_game_writes(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& roots);

// Both steps, one after the other. Blocking.
GameLeavings settle_game_end(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& roots,
                             const std::filesystem::path& game_dir, const std::vector<std::string>& secrets,
                             const std::set<std::int64_t>& game_pids);

}  // namespace vorn
