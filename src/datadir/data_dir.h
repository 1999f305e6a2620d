#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/data_paths.h"
#include "app/events.h"
#include "fsutil/paths.h"
#include "json/json_record.h"

namespace vorn {

// What moves with the data folder, in the order it is copied. installed.json and the record of the
// install files go last: they are written anew rather than copied, once the folders they describe
// are in place.
inline constexpr std::array<std::string_view, 5> movable_entries = {"builds", "shared", "cache", "installed.json",
                                                                    "installed-files.json"};

// Every name a move puts into the new folder besides its mark: the movable entries, then the file
// that names the file systems of the record's trees, written anew with the record. A move makes
// each itself, so that its undo removes it, and a folder where one is taken is refused.
inline constexpr std::array<std::string_view, 6> names_a_move_makes = {
    "builds", "shared", "cache", "installed.json", "installed-files.json", "installed-file-systems.json"};

// The file a move puts into the new folder before it fills it. It goes with the copy when the copy
// is undone, and alone once the pointer names the folder: a folder that holds it holds what a move
// cut off (a launcher killed, the power gone) left half copied. A name the user sees, with a line
// of explanation inside, for whoever opens the folder.
inline constexpr std::string_view kUnfinishedMoveMark = "vorn-unfinished-move.txt";

inline constexpr std::string_view kDataDirProgressEvent = "datadir://progress";

// A data folder as the page sees it.
struct DataDirInfo {
    std::string path;
    std::string default_path;
    std::optional<std::uint64_t> free_bytes;
    bool moving = false;
};

template <>
struct JsonRecord<DataDirInfo> {
    static constexpr std::string_view name = "DataDirInfo";
    static constexpr auto fields = std::make_tuple(
        required("path", &DataDirInfo::path), required("default_path", &DataDirInfo::default_path),
        required("free_bytes", &DataDirInfo::free_bytes), required("moving", &DataDirInfo::moving));
};

// The payload of "datadir://progress".
struct DataDirProgress {
    std::string phase;  // "checking", "copying", "switching", "cleaning", "done" or "failed"
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::optional<std::string> error;
    // In phase "done": the old folder when the move left it with all it held, or with install trees
    // it would not carry, so that the user learns its content still takes the space there. None
    // otherwise.
    std::optional<std::string> left_folder;
    // With `left_folder`: the entry other users can change that made the move leave it, the folder
    // itself, one above it or one deep inside it.
    std::optional<std::string> open_to_others;
    // In phase "done", with `left_folder`: the install trees the move left there because they no
    // longer held what the install or the last Verify files put there; they download again.
    std::vector<std::string> left_changed;
};

template <>
struct JsonRecord<DataDirProgress> {
    static constexpr std::string_view name = "DataDirProgress";
    static constexpr auto fields = std::make_tuple(
        required("phase", &DataDirProgress::phase), required("done_bytes", &DataDirProgress::done_bytes),
        required("total_bytes", &DataDirProgress::total_bytes), required("error", &DataDirProgress::error),
        required("left_folder", &DataDirProgress::left_folder),
        required("open_to_others", &DataDirProgress::open_to_others),
        required("left_changed", &DataDirProgress::left_changed));
};

// The current data folder, the default one, its free space and whether a move is under way.
DataDirInfo data_dir_info(const DataPaths& paths, bool moving);

// Checks a typed folder as a new data folder; gives the trimmed text as a path (not made
// canonical) or an `invalid` error with the sentence to show.
Result<std::filesystem::path> validate_data_dir(const DataPaths& paths, std::string_view typed);

// Refuses a data folder that other users can change, as installs and launches do, pointing to
// the way out: moving it in Settings. When the application folder is refused as well, moving
// would not help, and the refusal is the plain one.
Result<void> check_data_folder_private(const DataPaths& paths);

// The checked folder as the page sees it; never "moving".
DataDirInfo validated_data_dir_info(const DataPaths& paths, const std::filesystem::path& checked);

// Bytes under `path`, links not followed and counted as 0; any unreadable entry fails the whole.
Result<std::uint64_t> folder_size(const std::filesystem::path& path);

// Free bytes for this user on the volume of `path` or of its nearest existing ancestor; none
// when nothing exists there or the system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// The names of `names` that exist in `folder` (links followed), in list order.
std::vector<std::string> first_existing_entry(std::span<const std::string_view> names,
                                              const std::filesystem::path& folder);

// The names of `names` that anything in `folder` holds, a link too whether or not it leads
// anywhere, in list order.
std::vector<std::string> names_taken_in(std::span<const std::string_view> names, const std::filesystem::path& folder);

// Refuses a folder as a move's new data folder while anything of the user's or a cut-off move's
// holds one of the names a move puts there: the move makes each of them itself, and its undo
// removes only what it made.
Result<void> check_names_free_for_move(const std::filesystem::path& folder);

// The refusal of a folder where something already holds `entry`, one of `movable_entries`.
AppError entry_already_there(std::string_view entry);

// Emits "datadir://progress"; the page may be gone, so nothing is reported back.
void emit_data_dir_progress(EventEmitter& events, const DataDirProgress& progress);

}  // namespace vorn
