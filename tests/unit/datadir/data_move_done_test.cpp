/*
 * Checks the one-time handover of a user's offline choice across the restart that follows a data
 * move. One test writes the kept file by hand, so it can vary the process number, the text and the
 * permissions. The other lets the writer produce the file and hands it to the reader, which
 * catches the two drifting apart.
 */
#include "datadir/data_move_done.h"

#include <unistd.h>

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::write_file;

// What the start after a move makes of what the move left: whether the user stays offline. The
// start takes the file whatever it holds, so no later start finds it.
TEST(DataMoveDone, TheStartAfterAMoveKeepsTheOfflineChoiceOfItsOwnProcessAndLeavesNoFile) {
    const std::int64_t self = ::getpid();
    struct Case {
        const char* label;
        std::optional<std::string> text;  // none: no file
        fs::perms mode;
        bool offline;
    };
    // Only the first case yields true: the number in the file equals the caller's, the flag is set
    // and nobody else can write the file. The third and the last differ from it in one thing each,
    // the number (self + 1) or the mode (0666).
    const Case cases[] = {
        {"a restart in place of a user gone on offline", fmt::format(R"({{"process": {}, "offline_chosen": true}})", self),
         fs::perms(0600), true},
        {"a restart in place of a signed-in user", fmt::format(R"({{"process": {}, "offline_chosen": false}})", self),
         fs::perms(0600), false},
        {"a start of the user's own after a restart that failed",
         fmt::format(R"({{"process": {}, "offline_chosen": true}})", self + 1), fs::perms(0600), false},
        {"no move", std::nullopt, fs::perms(0600), false},
        {"a file that does not read", "{\"offline_chosen\": tr", fs::perms(0600), false},
        {"a file others could have written", fmt::format(R"({{"process": {}, "offline_chosen": true}})", self),
         fs::perms(0666), false},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp = TempDir::outside_system_temp();
        const fs::path app = tmp / ("app-" + std::to_string(++number));
        fs::create_directories(app);
        if (c.text) {
            write_file(app / kMoveDoneFile, *c.text);
            // Set explicitly after the write, because the umask would normally strip the write
            // bits that the 0666 case depends on.
            fs::permissions(app / kMoveDoneFile, c.mode);
        }
        EXPECT_EQ(take_move_offline_choice(app, self), c.offline);
        // symlink_status does not follow links, so even a dangling link left at that name would
        // fail here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(app / kMoveDoneFile)));
        EXPECT_FALSE(take_move_offline_choice(app, self)) << "a later start of the same process number";
    }
}

TEST(DataMoveDone, WhatAMoveKeepsIsWhatTheNextStartReads) {
    TempDir tmp = TempDir::outside_system_temp();
    ASSERT_TRUE(keep_move_done(tmp.path(), DataDirMoveDone{.process = ::getpid(), .offline_chosen = true}));
    EXPECT_TRUE(take_move_offline_choice(tmp.path(), ::getpid()));
}

}  // namespace
}  // namespace vorn
