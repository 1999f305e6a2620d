#include "launch/game_leavings.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/install_record.h"
#include "support/install_records.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kToken = "eyJhbGciOiJSUzI1NiJ9.dG9rZW4tb2YtdGhlLXVzZXI.c2lnbmVkLWJ5LXRoZS1zZXJ2aWNl";

// A Java's crash files that the profile's crash reports cannot take stay where the Java left them,
// but the user's alone to read and with the secrets taken out of its text log; nothing records
// them as the game's, so that once the crash reports can take them, the next pass moves them.
TEST(GameLeavings, WhatTheCrashReportsCannotTakeStaysPrivateAndRedactedThenMovesLater) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path build = data / "builds/stable";
    const fs::path game = dir / "game";
    const fs::path reports = game / "crash-reports";
    write_file(build / "vornclient", "the program");
    testing::record_install_as_proven(data, {build});
    const std::string log_text = std::string("Command Line: --accessToken ") + kToken + "\n";
    const std::string dump_bytes = std::string("JAVA PROFILE 1.0.2\0", 19) + kToken;

    struct Case {
        const char* label;
        std::function<void()> refuse;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a file in the folder's place", [&] { write_file(reports, "not a folder"); }, "it is not a folder"},
        {"a folder everyone may write",
         [&] {
             fs::create_directories(reports);
             fs::permissions(reports, fs::perms(0777));
         },
         "other users can change it"},
        {"a link to a folder everyone may write",
         [&] {
             fs::create_directories(dir / "everyones");
             fs::permissions(dir / "everyones", fs::perms(0777));
             fs::create_directory_symlink(dir / "everyones", reports);
         },
         "it is a link"},
    };
    for (const Case& c : cases) {
        fs::remove_all(game);
        fs::create_directories(game);
        c.refuse();
        write_file(build / "hs_err_pid7.log", log_text);
        write_file(build / "java_pid7.hprof", dump_bytes);
        fs::permissions(build / "hs_err_pid7.log", fs::perms(0644));
        fs::permissions(build / "java_pid7.hprof", fs::perms(0644));

        const GameLeavings left = move_jvm_leavings(data, build, game, {kToken});
        EXPECT_EQ(left.crash_log, std::nullopt) << c.label;
        ASSERT_TRUE(left.crash_log_left) << c.label;
        EXPECT_EQ(left.crash_log_left->path, (build / "hs_err_pid7.log").string()) << c.label;
        EXPECT_NE(left.crash_log_left->why.find(c.said), std::string::npos) << c.label << ": " << left.crash_log_left->why;
        for (const char* name : {"hs_err_pid7.log", "java_pid7.hprof"}) {
            EXPECT_EQ(mode_of(build / name), 0600u) << c.label << ": " << name;
        }
        EXPECT_EQ(read_file(build / "hs_err_pid7.log"), "Command Line: --accessToken <redacted>\n") << c.label;
        EXPECT_EQ(read_file(build / "java_pid7.hprof"), dump_bytes) << c.label << ": a dump is kept as it is";
        const std::string stays = "The game's Java left " + (build / "hs_err_pid7.log").string() +
                                  ", which stays there, yours alone to read with the tokens taken out; it could not be "
                                  "moved to " + reports.string() + ": ";
        EXPECT_TRUE(std::ranges::any_of(left.lines, [&](const std::string& line) { return line.starts_with(stays); }))
            << c.label << ": " << ::testing::PrintToString(left.lines);

        const auto taken = take_game_entries(data, {build});
        ASSERT_TRUE(taken) << c.label << ": " << app_error_message(taken.error());
        const std::string record = read_file(data / kInstallRecordFile);
        EXPECT_EQ(record.find("hs_err_pid7"), std::string::npos) << c.label << ": recorded as the game's";
        EXPECT_EQ(record.find("java_pid7"), std::string::npos) << c.label << ": recorded as the game's";

        if (fs::is_directory(fs::symlink_status(reports))) {
            fs::permissions(reports, fs::perms(0700));
        } else {
            fs::remove(reports);
        }
        const GameLeavings later = move_jvm_leavings(data, build, game, {kToken});
        EXPECT_EQ(later.crash_log, reports / "hs_err_pid7.log") << c.label;
        EXPECT_EQ(later.crash_log_left, std::nullopt) << c.label;
        EXPECT_EQ(read_file(reports / "hs_err_pid7.log"), "Command Line: --accessToken <redacted>\n") << c.label;
        EXPECT_EQ(read_file(reports / "java_pid7.hprof"), dump_bytes) << c.label;
        EXPECT_FALSE(fs::exists(build / "hs_err_pid7.log")) << c.label;
        EXPECT_FALSE(fs::exists(build / "java_pid7.hprof")) << c.label;
    }
}

}  // namespace
}  // namespace vorn
