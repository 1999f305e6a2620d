#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fsutil/file_descriptor.h"
#include "launch/game_leavings.h"
#include "launch/process_facts.h"
#include "support/install_records.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

timespec wall_clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// A file system that keeps whole seconds (exFAT through FUSE) or FAT's two stamps a Java's log up to
// that long before it was written, maybe before its Java started: the game's end still takes the log
// as that Java's.
TEST(GameLeavings, AnEndTakesItsJavasLogStampedInWholeSeconds) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path build = data / "builds/stable";
    const fs::path game = dir / "game";
    testing::write_file(build / "vornclient", "the program");
    testing::record_install_as_proven(data, {build});
    fs::create_directories(game);

    // The game's Java starts well into a second of the wall clock, and its log carries that whole
    // second.
    while (wall_clock().tv_nsec < 300'000'000 || wall_clock().tv_nsec > 600'000'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const time_t second = wall_clock().tv_sec;
    const pid_t java = ::fork();
    if (java == 0) {
        ::pause();
        ::_exit(0);
    }
    const FileDescriptor process = open_process(java);
    const auto stat = process_stat(process.get());
    ASSERT_TRUE(stat);
    const std::string name = "hs_err_pid" + std::to_string(java) + ".log";
    testing::write_file(build / name, "the Java's log");
    const timespec stamps[2] = {{.tv_sec = second, .tv_nsec = 0}, {.tv_sec = second, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (build / name).c_str(), stamps, 0), 0);
    ::kill(java, SIGKILL);
    ASSERT_EQ(::waitpid(java, nullptr, 0), java);

    const JavaFilesOwned owned{.processes = {{java, stat->start_ticks}}, .judged = {}};
    const GameLeavings left = move_jvm_leavings(data, build, game, {}, owned);
    EXPECT_EQ(left.crash_log, game / "crash-reports" / name) << "the Java's own log was not taken";
    EXPECT_FALSE(fs::exists(build / name));
}

}  // namespace
}  // namespace vorn
