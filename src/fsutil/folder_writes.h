#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// Many files of one folder written as `write_file_atomic` writes each, for about the cost of one
// (beside it in stored_json.cpp, with its temporary names and its writers' turns): the folder is
// searched once for what killed writers left behind, each file goes to a temporary sibling of its
// own as it is added, and at `commit` all of them reach the disk together (one sync of the file
// system rather than one per file), then each takes its name and the folder's entries are flushed
// once. What a Java leaves by the thousand costs seconds, not minutes. A temporary file that never
// took its name is removed when the batch ends.
class FolderWrites {
public:
    explicit FolderWrites(std::filesystem::path folder);
    ~FolderWrites();
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;

    // Writes `bytes` for the file `name` of the folder, as `write_file_atomic` would.
    Result<void> add(const std::string& name, std::string_view bytes, std::optional<mode_t> exact_mode = std::nullopt);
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
    // What killed writers left in the folder, found once.
    std::vector<std::string> left_over_;
    std::vector<Pending> pending_;
};

}  // namespace vorn
