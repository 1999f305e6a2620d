#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/install_record.h"
#include "launch/game_leavings.h"
#include "launch/game_output.h"
#include "launch/game_process.h"
#include "launch/game_tree.h"
#include "launch/game_tree_watch.h"
#include "launch/running_games.h"
#include "runtime/cancel_signal.h"

namespace vorn {

struct AppState;
class Shell;

// After the game has ended, its output gets this long to finish: a child of the game that keeps
// the pipes open must not keep the end from being reported.
inline constexpr std::chrono::seconds kOutputDrainAfterExit{2};

// Everything the tasks of one started game need.
struct WatchedGame {
    std::shared_ptr<AppState> st;
    Shell* shell = nullptr;
    GameProcess process;
    // Who the started process is, as its start was read; what it runs is found from it.
    GameMember top;
    // The mark in the game's environment, which everything it runs carries.
    std::string mark;
    std::shared_ptr<CancelSignal> kill_switch;
    std::filesystem::file_time_type launch_time;
    std::filesystem::path game_dir;
    std::string instance_id;
    std::string profile_id;
    std::vector<std::string> secrets;  // the access token and the hand-off code, redacted from every line
    std::shared_ptr<GameLogBuffer> buffer;
    std::vector<GameLogLine> first_lines;
    // The trees the game runs from, held in play until its end has settled what it wrote there.
    std::filesystem::path data_dir;
    std::shared_ptr<TreesInPlay> trees;
    LaunchWindowStep window_step = LaunchWindowStep::None;
    // The Java files the launch made private and left to be rewritten and moved beside the game.
    std::shared_ptr<JavaFilesInHand> java_files = nullptr;
};

// What the watch of a game tells as it goes: what it saw, kept in the file of `app_dir`; its lines
// in the game's console; the Java files of its ended processes made private with `secrets` taken out.
GameWatchReports game_watch_reports(Shell& shell, const std::string& instance_id,
                                    const std::shared_ptr<GameLogBuffer>& buffer, const std::filesystem::path& app_dir,
                                    std::vector<std::string> secrets);

// Starts the readers, the log forwarder and the waiter of a started game. The waiter reports the
// end once every line has reached the page. Beside them, on a blocking thread of its own, the Java
// files the launch left in hand are finished and told in the game's console; the end waits for
// none of it.
void start_game_tasks(WatchedGame game);

// A watched game that has ended, as its watch saw it: a game of this run or one an earlier run
// left, which this launcher took over.
struct EndedGame {
    AppState& st;
    Shell& shell;
    std::string instance_id;
    std::string profile_id;
    GameLogBuffer& buffer;
    std::int64_t pid = 0;
    std::filesystem::path data_dir;
    std::filesystem::path game_dir;
    // Held in play until the end is settled; none when the trees were not known.
    std::shared_ptr<TreesInPlay> trees;
    // Every secret known for the user, redacted from what the game's Java left.
    std::vector<std::string> secrets;
    std::filesystem::file_time_type launch_time;
    LaunchWindowStep window_step = LaunchWindowStep::None;
    bool killed = false;
    // Whether the game is the launcher's child, whose exit code tells a crash; another shows a
    // crash only by the report it left.
    bool child = true;
    std::optional<int> exit_code;
    // What the launcher saw of the game's processes: which Java files are its own.
    JavaFilesOwned java_files;
};

// What the page is told of a game's end: its state ("exited", "crashed" or "killed") and the crash
// report offered, the newest the game wrote since `launch_time` or else the Java's `crash_log`. A
// game that is the launcher's child (`child`) tells a crash by its exit code; another only by a
// report it left.
struct EndToTell {
    std::string state;
    std::optional<std::filesystem::path> crash_report;
};

EndToTell end_to_tell(bool killed, bool child, std::optional<int> exit_code, const std::filesystem::path& game_dir,
                      std::filesystem::file_time_type launch_time,
                      const std::optional<std::filesystem::path>& crash_log);

// Settles the end: the Java's files of this game moved out of its build, the page told, what the
// game wrote recorded as its own, and the game no longer kept in play. Its trees are marked ended
// before the page is told, so that what the user does next (Verify files, a move) waits for the
// record rather than find them in play. Blocking.
void settle_watched_end(EndedGame game);

}  // namespace vorn
