#pragma once

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// The temporary a batch writes for the file `target_name`: "<target_name>.vorn-batch-<12 hex
// digits>". No other writer, the launcher's own `write_file_atomic` included, makes a name of this
// form, so a batch never takes another program's "<name>.tmp" for what it left.
bool is_batch_temp_name_of(std::string_view name, std::string_view target_name);
// The file a batch's temporary `name` was written for; none when `name` is no batch's temporary.
std::optional<std::string_view> batch_temp_target(std::string_view name);

// Removes the temporary `name` of `folder` that a batch killed before its rename left behind: only
// a name of a batch's temporary, and only a plain file of the user's with one link, as a batch
// makes it; anything else at such a name is the user's, and stays.
void remove_batch_left_over(const std::filesystem::path& folder, const std::string& name);

// Many files of one folder written as `write_file_atomic` writes each, for about the cost of one
// (beside it in stored_json.cpp, with its writers' turns): the folder is searched once for what
// killed batches left behind, each file goes to a temporary sibling of its own as it is added
// (`is_batch_temp_name_of`), and at `commit` all of them reach the disk together (one sync of the
// file system rather than one per file), then each takes its name and the folder's entries are
// flushed once. What a Java leaves by the thousand costs seconds, not minutes. A temporary file
// that never took its name is removed when the batch ends. Batches of one folder in this process
// must not share a name: each removes what was left of the names it writes.
class FolderWrites {
public:
    explicit FolderWrites(std::filesystem::path folder);
    ~FolderWrites();
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;

    // Writes `bytes` for the file `name` of the folder, as `write_file_atomic` would; the new file
    // keeps the time `written` as the time it was last written, when given.
    Result<void> add(const std::string& name, std::string_view bytes, std::optional<mode_t> exact_mode = std::nullopt,
                     std::optional<timespec> written = std::nullopt);
    // Removes what killed writers left of the file `name`, which needs no new bytes.
    void remove_left_overs_of(const std::string& name);
    // Each file added takes its name: the names that could not, with why. Once.
    std::vector<std::pair<std::string, AppError>> commit();

private:
    // With the writers' turn of `name` held.
    void remove_left_overs_in_turn(const std::string& name);

    struct Pending {
        std::string name;
        std::filesystem::path temp;
    };
    std::filesystem::path folder_;
    // What killed batches left in the folder, found once.
    std::vector<std::string> left_over_;
    std::vector<Pending> pending_;
};

}  // namespace vorn
