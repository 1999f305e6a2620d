#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "app/events.h"
#include "installer/installed_index.h"
#include "json/json_record.h"

namespace vorn {

struct AppState;

// The stop that ends a move's copy when the launcher ends: a quit, or a signal at a logout
// (`end_data_dir_move_for_exit`).
std::stop_token data_dir_move_stop();

// The steps of a move that touch the volume itself. Tests replace them: a full disk, or a file
// that fails half-way through the copy, cannot be arranged for real everywhere (root reads any file).
struct MoveSteps {
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    // Copies one plain file into a file of the user's alone with `mode` (`copy_to_private_file`),
    // replacing an existing destination.
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode)>
        copy_file;
    // Heeded before each file of the copy and, in `system`'s `copy_file`, between the chunks of one:
    // a stop ends the copy as a failed one ends, with kind `cancelled`, and its undo runs. Once the
    // copy is complete the move is let finish.
    std::stop_token stop;

    static MoveSteps system(std::stop_token stop = data_dir_move_stop());
};

// The running count of one copy and when the page last heard of it.
struct CopyProgress {
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    EventEmitter* events = nullptr;
    std::chrono::steady_clock::time_point last_emit;
};

// What a copy does with the links it meets.
enum class LinkCopy {
    AsLinks,     // each becomes a link to the very same target text, never followed
    LeftBehind,  // none is carried
};

// Copies a tree, emitting "copying" at most once per progress interval, each time after a whole
// file; links as `links` says; the folders in `left_behind` (paths under `from`) are not copied.
// The first failure stops the copy.
Result<void> copy_tree_with_progress(CopyProgress& progress, const std::filesystem::path& from,
                                     const std::filesystem::path& to, const MoveSteps& steps,
                                     LinkCopy links = LinkCopy::AsLinks,
                                     const std::set<std::filesystem::path>& left_behind = {});

// installed.json's folder paths that lie in `old_dir` (part by part) moved under `new_dir`.
InstalledIndex rebase_installed_index(InstalledIndex index, const std::filesystem::path& old_dir,
                                      const std::filesystem::path& new_dir);

// The game folder where a move puts the Java's crash and dump files it finds at the top of the
// folder of the build installed.json holds under `key`, as a launch of that build would move them;
// none leaves them there, and the build with them.
using CrashFolderOfBuild = std::function<std::optional<std::filesystem::path>(const std::string& key)>;

// What a finished move leaves the user to know.
struct DataDirMoved {
    // The old folder when nothing was removed from it (other users can change it), or when it keeps
    // install trees the move left behind: what it holds still takes its space there.
    std::optional<std::filesystem::path> left_folder;
    // Then the entry other users can change that made it so: the old folder, one above it, or
    // anything inside it however deep, which its user would not find by looking at the folder.
    std::optional<std::filesystem::path> open_to_others;
    // The install trees left in the old folder (then `left_folder`) because they no longer matched
    // the record of what the install or the last Verify files put there.
    std::vector<std::filesystem::path> left_changed;
};

// The blocking body of a move: checks, copies, rewrites installed.json, switches the pointer and
// cleans up, reporting each phase. A failure before the switch leaves the old folder as it was
// and removes what was copied. From an old folder that other users can change only the game's
// asset objects whose content matches their name are carried, and so from one that holds anything,
// however deep, that others own or may write. No link is carried out of builds or shared. An
// install tree is carried with its record only while it matches it, before and after its copy; one
// that does not stays behind, and installed.json in the new folder names no build that uses it.
// Before the trees are judged, the Java's files leave the builds' folders into `crash_folder_of`,
// their logs with `secrets` redacted.
Result<DataDirMoved> copy_data_dir(EventEmitter& events, const std::filesystem::path& old_dir,
                                   const std::filesystem::path& new_dir, const std::filesystem::path& pointer_file,
                                   const MoveSteps& steps, const CrashFolderOfBuild& crash_folder_of = {},
                                   const std::vector<std::string>& secrets = {});

// The launcher restarts at once after a move, before the user could read what the page said of a
// folder left behind; the notice waits in the application folder until the user has closed it,
// through any number of pages and starts.
inline constexpr const char* kMoveNoticeFile = "data_move_notice.json";

struct DataDirMoveNotice {
    std::string left_folder;
    std::optional<std::string> open_to_others;  // none in notices kept before it was told
    std::vector<std::string> left_changed;
};

template <>
struct JsonRecord<DataDirMoveNotice> {
    static constexpr std::string_view name = "DataDirMoveNotice";
    static constexpr auto fields = std::make_tuple(required("left_folder", &DataDirMoveNotice::left_folder),
                                                   optional("open_to_others", &DataDirMoveNotice::open_to_others),
                                                   defaulted("left_changed", &DataDirMoveNotice::left_changed));
};

Result<void> keep_move_notice(const std::filesystem::path& app_dir, const DataDirMoveNotice& notice);

// The kept notice; it stays until `forget_move_notice`. A file that does not read is removed and
// gives none: it could never be told.
std::optional<DataDirMoveNotice> kept_move_notice(const std::filesystem::path& app_dir);

// The user has closed the notice: it is not told again.
void forget_move_notice(const std::filesystem::path& app_dir);

// Waits for any install, moves the data folder, then restarts the launcher; on failure reports
// "failed" and lets installs and new moves run again.
boost::asio::awaitable<void> move_data_dir_task(std::shared_ptr<AppState> st, std::filesystem::path new_dir,
                                                MoveSteps steps);

// The command: checks the folder and the refusals, then starts the move and returns at once.
Result<void> start_data_dir_move(AppState& st, std::string_view typed, MoveSteps steps = MoveSteps::system());

// For the end of the process, just before it ends: asks a move's copy to stop (`data_dir_move_stop`)
// and waits, a bounded time, until the move's blocking part has ended, so that a copy cut off by a
// quit is removed again rather than left in the new folder. A move past its copy (switching the
// pointer, cleaning the old folder) is let finish. Returns at once when no move is in its blocking
// part; a move that gets there later stops before it copies anything.
void end_data_dir_move_for_exit();

// Removes the mark of an unfinished move (`kUnfinishedMoveMark`) from `folder`, if it is there. The
// start removes it from the folder the pointer names, a finished data folder whatever it holds: a
// move cut off between its switch and the mark's removal left it there.
void forget_unfinished_move_mark(const std::filesystem::path& folder);

}  // namespace vorn
