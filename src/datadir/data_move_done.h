#pragma once

// What a finished data-folder move leaves for the start after it. The launcher restarts in place
// at once, so the page that saw the move end is gone before the user could read it: the next page
// says the move is done, and a user who had gone on without an account goes on so.

#include <cstdint>
#include <filesystem>

#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

inline constexpr const char* kMoveDoneFile = "data_move_done.json";

struct DataDirMoveDone {
    std::int64_t process = 0;  // the process that moved: a restart in place keeps it
    bool offline_chosen = false;
};

template <>
struct JsonRecord<DataDirMoveDone> {
    static constexpr std::string_view name = "DataDirMoveDone";
    static constexpr auto fields = std::make_tuple(required("process", &DataDirMoveDone::process),
                                                   defaulted("offline_chosen", &DataDirMoveDone::offline_chosen));
};

Result<void> keep_move_done(const std::filesystem::path& app_dir, const DataDirMoveDone& done);

// Whether the move that ended the run before had the user going on without an account. It holds
// only in the process that moved (`process` is this one's): a restart in place keeps the process,
// while a start of the user's own after a restart that failed asks again, as every start does.
bool move_kept_offline_choice(const std::filesystem::path& app_dir, std::int64_t process);

// Whether a move is still to be told, and it is then told: the file goes, whether or not it reads.
bool take_move_done(const std::filesystem::path& app_dir);

}  // namespace vorn
