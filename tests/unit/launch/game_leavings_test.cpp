#include "launch/game_leavings.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/install_record.h"
#include "launch/process_facts.h"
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
        const std::string stays = "A Java left " + (build / "hs_err_pid7.log").string() +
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


// A game's end takes the Java files its own processes wrote (its top and the Javas it ran), whoever
// has those numbers by now; one that another process given the number wrote, as judged when the
// file appeared or, unseen then, by who held the number at its last write, stays, as do another
// game's and a Java's the user ran by hand, for that game's end or the next launch. A core file,
// which no name ties to a game, goes only while no other game runs from the build; at a launch,
// with no game running, every such file goes.
TEST(GameLeavings, AnEndTakesTheFilesOfItsOwnProcessesOnly) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path build = data / "builds/stable";
    const fs::path game = dir / "game";
    write_file(build / "vornclient", "the program");
    testing::record_install_as_proven(data, {build});
    // A process of the user's that holds a number one of the game's ended processes had.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::pause();
        ::_exit(0);
    }
    // The fixed numbers lie above the largest the kernel hands out, so no process of the machine's
    // holds them. 4200101: the game's top; this process's number: its server Java, which wrote its
    // log before this process was given the number; `holder`: a Java of the game that ended before the holder got
    // its number, which then wrote the file; 4200105: the game's, but another's Java had the number
    // when its file appeared; 4200103: another game's Java; 4200104: a Java the user ran by hand.
    const std::string reused = std::to_string(::getpid());
    const std::string taken_since = std::to_string(holder);
    const std::vector<std::string> of_game = {"hs_err_pid4200101.log", "replay_pid4200101.log", "java_pid4200101.hprof",
                                              "core.4200101", "hs_err_pid" + reused + ".log"};
    const std::vector<std::string> of_others = {"hs_err_pid4200103.log", "core.4200103", "hs_err_pid4200104.log",
                                                "hs_err_pid4200105.log", "hs_err_pid" + taken_since + ".log"};
    std::vector<std::string> names = of_game;
    names.insert(names.end(), of_others.begin(), of_others.end());
    names.push_back("core");
    // Soon after the boot: before this process or the holder started.
    const auto early = fs::file_time_type::clock::now() - std::chrono::nanoseconds([] {
                           timespec since_boot{};
                           ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
                           return std::chrono::seconds(since_boot.tv_sec) - std::chrono::seconds(1);
                       }());
    const JavaFilesOwned owned{.processes = {{4200101, 0}, {::getpid(), 1}, {holder, 1}, {4200105, 1}},
                               .judged = {{"hs_err_pid4200105.log", false}}};

    struct Case {
        const char* label;
        JavaFilesOf taken;
        bool another_game_runs;
        std::vector<std::string> moved;
    };
    std::vector<std::string> of_game_and_core = of_game;
    of_game_and_core.push_back("core");
    const std::vector<Case> cases = {
        {"an end, alone", owned, false, of_game_and_core},
        {"an end beside another game", owned, true, of_game},
        {"a launch", std::nullopt, false, names},
    };
    for (const Case& c : cases) {
        fs::remove_all(game);
        fs::create_directories(game);
        for (const std::string& name : names) write_file(build / name, "left by a Java");
        fs::last_write_time(build / ("hs_err_pid" + reused + ".log"), early);
        std::optional<TreesInPlay> other;
        if (c.another_game_runs) other.emplace(std::vector<fs::path>{build});

        const GameLeavings left = move_jvm_leavings(data, build, game, {}, c.taken);
        for (const std::string& name : names) {
            const bool moved = std::ranges::find(c.moved, name) != c.moved.end();
            EXPECT_EQ(fs::exists(game / "crash-reports" / name), moved) << c.label << ": " << name;
            EXPECT_EQ(fs::exists(build / name), !moved) << c.label << ": " << name;
        }
        if (c.taken) {
            // Once the end is told.
            keep_others_java_files_private(build, left.others, {});
            for (const std::string& name : of_others) {
                if (name.ends_with(taken_since + ".log")) continue;  // its writer may still run
                EXPECT_EQ(fs::status(build / name).permissions(), fs::perms(0600))
                    << c.label << ": " << name << " stayed readable after its Java ended";
            }
            ASSERT_TRUE(left.crash_log) << c.label;
            EXPECT_NE(left.crash_log->filename(), "hs_err_pid4200103.log") << c.label << ": another game's log offered";
            EXPECT_NE(left.crash_log->filename(), "hs_err_pid4200104.log") << c.label << ": a log of no game offered";
        }
        for (const std::string& name : names) fs::remove(build / name);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// However many files a pass takes, the console hears of them in a line: named the game's at its
// end, nobody's at a launch, where it cannot be told whose they are.
TEST(GameLeavings, OneLineTellsWhatAPassMoved) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path build = data / "builds/stable";
    const fs::path game = dir / "game";
    const fs::path reports = game / "crash-reports";
    write_file(build / "vornclient", "the program");
    testing::record_install_as_proven(data, {build});
    fs::create_directories(game);
    const std::vector<std::string> files = {"hs_err_pid4200101.log", "java_pid4200101.hprof", "replay_pid4200101.log",
                                            "hs_err_pid4200102.log", "replay_pid4200102.log"};
    const JavaFilesOwned owned{.processes = {{4200101, 0}, {4200102, 0}}, .judged = {}};
    struct Case {
        const char* label;
        JavaFilesOf taken;
        std::size_t count;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"an end", owned, files.size(),
         "The game's Java left 5 files in " + build.string() + "; they are moved to " + reports.string() +
             " (hs_err_pid4200101.log, hs_err_pid4200102.log, java_pid4200101.hprof and 2 more)"},
        {"a launch", std::nullopt, 1,
         "A Java left hs_err_pid4200101.log in " + build.string() + "; it is moved to " +
             (reports / "hs_err_pid4200101-2.log").string()},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.count; ++i) write_file(build / files[i], "left by a Java");
        const GameLeavings left = move_jvm_leavings(data, build, game, {}, c.taken);
        EXPECT_EQ(left.lines, std::vector<std::string>{c.line}) << c.label;
    }
}

// What a name tells of a file at a build's top or in the crash reports: a Java's own, the
// launcher's temporary of one, or one moved in under a Java's name. Nothing else passes for them.
TEST(GameLeavings, JavasFilesTheirTemporariesAndTheirMovedNamesAreToldByName) {
    struct Case {
        const char* name;
        bool leaving;
        bool temporary;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"hs_err_pid7.log", true, false, true},
        {"core", true, false, true},
        {"core.7", true, false, true},
        {"hs_err_pid7-2.log", false, false, true},
        {"java_pid7-100.hprof", false, false, true},
        {"core-2.7", false, false, true},
        {"core-3", false, false, true},
        {"hs_err_pid7.log.vorn-batch-0123456789ab", false, true, false},
        {"hs_err_pid7.log.tmp-0123456789ab", false, true, false},
        {"hs_err_pid7.log.tmp", false, true, false},
        {"hs_err_pid7.log.vorn-batch-0123456789AB", false, false, false},
        {"hs_err_pid7.log.vorn-batch-0123", false, false, false},
        {"notes.txt.vorn-batch-0123456789ab", false, false, false},
        {"notes.txt.tmp", false, false, false},
        {"crash-2026-12-16_10.00.00-client.txt", false, false, false},
        {"hs_err_pid7-x.log", false, false, false},
        {"hs_err_pid7-.log", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_jvm_leaving(c.name), c.leaving) << c.name;
        EXPECT_EQ(is_jvm_leaving_temporary(c.name), c.temporary) << c.name;
        EXPECT_EQ(is_kept_jvm_leaving(c.name), c.kept) << c.name;
    }
}

// The files of the game's ended processes are made private where they lie while the rest of the
// game runs on, each once; a file whose process still runs is left to it.
TEST(GameLeavings, AnEndedProcesssJavaFileIsMadePrivateAtOnce) {
    TempDir dir;
    const fs::path build = dir / "build";
    const std::string running = std::to_string(::getpid());
    const std::string text = std::string("Command Line: --accessToken ") + kToken + "\n";
    for (const std::string& name :
         std::vector<std::string>{"hs_err_pid4200101.log", "hs_err_pid4200103.log", "hs_err_pid" + running + ".log"}) {
        write_file(build / name, text);
        fs::permissions(build / name, fs::perms(0644));
    }
    const FileDescriptor self = open_process(::getpid());
    const JavaFilesOwned owned{.processes = {{4200101, 0}, {::getpid(), process_stat(self.get())->start_ticks}},
                               .judged = {}};
    std::set<std::string> done;
    keep_ended_java_files_private(build, {kToken}, owned, done);
    EXPECT_EQ(done, std::set<std::string>{"hs_err_pid4200101.log"});
    EXPECT_EQ(mode_of(build / "hs_err_pid4200101.log"), 0600u);
    EXPECT_EQ(read_file(build / "hs_err_pid4200101.log"), "Command Line: --accessToken <redacted>\n");
    EXPECT_EQ(mode_of(build / "hs_err_pid4200103.log"), 0644u) << "another game's file was touched";
    EXPECT_EQ(mode_of(build / ("hs_err_pid" + running + ".log")), 0644u) << "a running Java's file was touched";
}

// An earlier version recorded a Java's crash log it could not move as the game's own, which kept
// it where it lay, readable by others and with the token in it. Read as unrecorded, it is made
// private, redacted and moved as any other.
TEST(GameLeavings, AJavasLogAnEarlierVersionRecordedAsTheGamesIsMovedAsAnyOther) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path build = data / "builds/stable";
    const fs::path game = dir / "game";
    write_file(build / "vornclient", "the program");
    write_file(build / "hs_err_pid5150.log", std::string("Command Line: --accessToken ") + kToken + "\n");
    fs::permissions(build / "hs_err_pid5150.log", fs::perms(0644));
    testing::record_install_as_proven(data, {build});
    // Marked as the game's, as that version wrote it.
    nlohmann::json record = nlohmann::json::parse(read_file(data / kInstallRecordFile));
    nlohmann::json& entry = record["trees"]["builds/stable"]["hs_err_pid5150.log"];
    ASSERT_TRUE(entry.is_array()) << record.dump();
    entry.push_back("game");
    write_file(data / kInstallRecordFile, record.dump());
    fs::permissions(data / kInstallRecordFile, fs::perms(0600));
    fs::create_directories(game);

    const GameLeavings left = move_jvm_leavings(data, build, game, {kToken});
    EXPECT_EQ(left.crash_log, game / "crash-reports/hs_err_pid5150.log");
    EXPECT_FALSE(fs::exists(build / "hs_err_pid5150.log"));
    EXPECT_EQ(read_file(game / "crash-reports/hs_err_pid5150.log"), "Command Line: --accessToken <redacted>\n");
    EXPECT_EQ(mode_of(game / "crash-reports/hs_err_pid5150.log"), 0600u);
}

// What the folder itself saw while `work` ran: how often it was opened (listed, or held to be
// synced) and how many files were made in it; none when the watch overflowed, as no count does.
struct FolderWork {
    int opened = 0;
    int made = 0;
};

std::optional<FolderWork> folder_work_during(const fs::path& folder, const std::function<void()>& work) {
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0 || ::inotify_add_watch(notify, folder.c_str(), IN_OPEN | IN_CREATE | IN_ONLYDIR) < 0) return {};
    FolderWork seen;
    bool overflowed = false;
    const auto drain = [&] {
        alignas(inotify_event) char events[64 * 1024];
        ssize_t got = 0;
        while ((got = ::read(notify, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_Q_OVERFLOW) overflowed = true;
                if ((event->mask & IN_OPEN) && event->len == 0) ++seen.opened;
                if (event->mask & IN_CREATE) ++seen.made;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    };
    work();
    drain();
    ::close(notify);
    if (overflowed) return {};
    return seen;
}

// A game that fills its build's folder with files named like a Java's crash logs, after numbers
// none of its processes had, costs its end one pass over the folder, not one per file: each is made
// the user's alone with the token taken out where it lies, while the folder is listed and synced a
// few times in all, and the game's own log goes to its crash reports. The next launch takes all of
// them into the crash reports without writing any of them again.
TEST(GameLeavings, ThousandsOfJavaFilesCostTheEndAndTheNextLaunchOnePass) {
    constexpr int kFiles = 2000;
    // Above the largest number the kernel hands out: no process holds them.
    constexpr std::int64_t kFirstNumber = 4194305;
    constexpr int kFewTimes = 16;
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path build = data / "builds/stable";
    const fs::path game = dir / "game";
    write_file(build / "vornclient", "the program");
    testing::record_install_as_proven(data, {build});
    fs::create_directories(game);
    const std::string text = std::string("Command Line: --accessToken ") + kToken + "\n";
    std::vector<std::string> flood;
    for (int i = 0; i < kFiles; ++i) {
        flood.push_back("hs_err_pid" + std::to_string(kFirstNumber + i) + ".log");
        write_file(build / flood.back(), text);
        fs::permissions(build / flood.back(), fs::perms(0644));
    }
    write_file(build / "hs_err_pid4200101.log", text);
    const JavaFilesOwned owned{.processes = {{4200101, 0}}, .judged = {}};

    GameLeavings left;
    const auto at_the_end = folder_work_during(build, [&] {
        left = move_jvm_leavings(data, build, game, {kToken}, owned);
        keep_others_java_files_private(build, left.others, {kToken});
    });
    ASSERT_TRUE(at_the_end) << "the folder saw too much work to count";
    EXPECT_LE(at_the_end->opened, kFewTimes) << "the folder was looked over again for each file";
    EXPECT_EQ(left.crash_log, game / "crash-reports/hs_err_pid4200101.log");
    EXPECT_EQ(read_file(game / "crash-reports/hs_err_pid4200101.log"), "Command Line: --accessToken <redacted>\n");
    for (const std::string& name : flood) {
        ASSERT_EQ(mode_of(build / name), 0600u) << name;
        ASSERT_EQ(read_file(build / name), "Command Line: --accessToken <redacted>\n") << name;
    }

    const auto at_the_launch = folder_work_during(build, [&] { left = move_jvm_leavings(data, build, game, {kToken}); });
    ASSERT_TRUE(at_the_launch) << "the folder saw too much work to count";
    EXPECT_EQ(at_the_launch->made, 0) << "files already private and redacted were written again";
    for (const std::string& name : flood) {
        ASSERT_FALSE(fs::exists(build / name)) << name;
        ASSERT_EQ(read_file(game / "crash-reports" / name), "Command Line: --accessToken <redacted>\n") << name;
    }
}

}  // namespace
}  // namespace vorn
