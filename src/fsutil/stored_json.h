#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "app/app_error.h"
#include "json/json_doc.h"

namespace vorn {

// Writes `value` as a stored JSON file (pretty form) with `write_file_atomic`, creating the folders
// above it first (`create_private_directories`).
Result<void> write_json_atomic(const std::filesystem::path& target, const OrderedJson& value);
Result<void> write_json_atomic(const std::filesystem::path& target, const Json& value);

// Writes `bytes` as `target` so that the file on disk is always the old or the new complete
// content, whenever a crash or a power loss strikes and however many writers of `target` overlap:
// each write goes to a temporary sibling of its own ("<name>.tmp-<random>", created exclusively
// and never through a link), flushed to disk, renamed over the target, then the folder entry is
// flushed. Writers of one target in this process take turns, and each removes what a killed
// writer of the same target left behind. Nothing stays at the temporary name when the write
// fails, and `target` keeps its old content.
// The file is the user's alone (`open_private_file`): 0644, less what the user's umask takes away,
// whatever the folder's default access control list, or `exact_mode` for a file that needs other
// bits (a program's own), with the same taken away.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               std::optional<mode_t> exact_mode = std::nullopt);

// Whether `name` is a temporary sibling that a write of `target_name` makes, and leaves behind when
// it is killed before its rename.
bool is_temp_name_of(std::string_view name, std::string_view target_name);

// Flushes the folder's entries to disk, so that files created, renamed or removed in it stay so
// across a power loss. Best effort.
void sync_folder(const std::filesystem::path& folder);

// data_location.json: {"path": folder}.
Result<void> write_data_location(const std::filesystem::path& pointer_file, const std::filesystem::path& folder);

// A stored file that exists but did not read is kept, never overwritten: it is renamed to
// "<name>.unreadable-<unix time>" and one diagnostic line says so. Gives the new name, or none when
// there was nothing to move or the move failed (then the write that follows still goes ahead).
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& file);

// Remembers that a stored file did not read when it was loaded, so that the first write over it
// sets the old bytes aside first.
class UnreadableFileGuard {
public:
    void mark_unreadable() { pending_ = true; }
    bool pending() const { return pending_; }
    void before_write(const std::filesystem::path& file);

private:
    bool pending_ = false;
};

}  // namespace vorn
