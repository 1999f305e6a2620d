#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "app/app_error.h"
#include "json/json_doc.h"

namespace vorn {

// Writes `value` as a stored JSON file (pretty form) so that the file on disk is always the old or
// the new complete content, even across a power loss: temporary sibling "*.json.tmp", flushed to
// disk, renamed over the target, then the folder entry flushed.
Result<void> write_json_atomic(const std::filesystem::path& target, const OrderedJson& value);
Result<void> write_json_atomic(const std::filesystem::path& target, const Json& value);

// Writes `bytes` as `target` the same way, through the temporary file `temp` (a sibling, so that
// the rename stays on one file system), with permission bits `mode`. Nothing is left at `temp`
// when the write fails, and `target` keeps its old content.
Result<void> write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& temp,
                               std::string_view bytes, mode_t mode);

// Flushes the folder's entries to disk, so that files created, renamed or removed in it stay so
// across a power loss. Best effort.
void sync_folder(const std::filesystem::path& folder);

// The temporary sibling that `write_json_atomic` writes first ("settings.json" -> "settings.json.tmp").
std::filesystem::path json_temp_path(const std::filesystem::path& target);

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
