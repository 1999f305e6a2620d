/*
 * Carries one choice from a finished move over to the next start through a small JSON file in the
 * application folder. The finishing side writes it atomically, and the start reads it once and
 * deletes it in the same call.
 */
#include "datadir/data_move_done.h"

#include <cstdio>
#include <optional>

#include "fsutil/own_file.h"
#include "fsutil/paths.h"
#include "fsutil/stored_json.h"

namespace vorn {

namespace fs = std::filesystem;

Result<void> keep_move_done(const fs::path& app_dir, const DataDirMoveDone& done) {
    return write_json_atomic(app_dir / kMoveDoneFile, write_json(done));
}

namespace {

// Only a file the user alone could have written says that this user's move was made.
std::optional<DataDirMoveDone> read_move_done(const fs::path& file) {
    OwnFileRead own = read_own_file(file);
    if (!own.refused.empty()) {
        std::fprintf(stderr, "[datadir] %s is dropped unread: %s\n", path_display_text(file).c_str(),
                     own.refused.c_str());
        std::error_code ec;
        fs::remove(file, ec);
    }
    if (!own.bytes) return std::nullopt;
    auto done = read_json_text_as<DataDirMoveDone>(*own.bytes);
    if (!done) return std::nullopt;
    return *done;
}

}  // namespace

bool take_move_offline_choice(const fs::path& app_dir, std::int64_t process) {
    const fs::path file = app_dir / kMoveDoneFile;
    const auto done = read_move_done(file);
    std::error_code ec;
    // Runs whatever the read gave, so a record that does not parse or names another process goes
    // too.
    fs::remove(file, ec);
    // A record with process 4321 and the choice set gives true to process 4321 and false to 4322.
    return done && done->offline_chosen && done->process == process;
}

}  // namespace vorn
