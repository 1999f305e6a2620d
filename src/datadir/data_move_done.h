#pragma once

// What a finished data-folder move leaves for the start after it. The launcher restarts in place
// at once: a user who had gone on without an account goes on so, as after a page loaded again.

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
// Every start takes the file, whatever it holds, so that no later start finds it: one that happened
// to get the same process number would otherwise keep a choice made long before.
bool take_move_offline_choice(const std::filesystem::path& app_dir, std::int64_t process);

}  // namespace vorn
