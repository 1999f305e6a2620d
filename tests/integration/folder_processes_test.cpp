#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/folder_processes.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

extern char** environ;

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr auto kStartPatience = std::chrono::seconds(10);

// Starts `argv` as the leader of a process group of its own, as the launcher starts a game.
pid_t start_group(std::vector<std::string> argv, const std::string& steps) {
    std::vector<std::string> env = {"FAKE_GAME_STEPS=" + steps};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    std::vector<char*> c_env;
    for (auto& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, c_argv[0], nullptr, &attributes, c_argv.data(), c_env.data());
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

bool still_running(pid_t pid) {
    // An ended process (a zombie among them) has no program file to show.
    std::error_code ec;
    return !fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).empty();
}

// A game from the test's folder leads a group that also holds a program from elsewhere, as a real
// client's helpers would; another folder has a game of its own. Only the first group ends.
TEST(FolderProcesses, EndingAFoldersProcessesEndsTheirGroupsAndNothingElse) {
    testing::TempDir ours;
    testing::TempDir theirs;
    fs::copy_file(VORN_FAKE_GAME, ours / "vornclient");
    fs::copy_file(VORN_FAKE_GAME, theirs / "vornclient");
    const pid_t game = start_group({"/bin/sh", "-c", "sleep 300 & echo $! >\"$1\"; exec \"$2\"", "sh",
                                    (ours / "helper.pid").string(), (ours / "vornclient").string()},
                                   "sleep");
    ASSERT_GT(game, 0);
    // From here on checks are not fatal: both games must be ended whatever they find.
    const pid_t other = start_group({(theirs / "vornclient").string()}, "sleep");
    EXPECT_GT(other, 0);
    const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
    while (testing::processes_running_from(ours.path()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testing::processes_running_from(ours.path()), std::vector<pid_t>{game});
    const pid_t helper = std::atoi(testing::read_file(ours / "helper.pid").c_str());
    EXPECT_TRUE(still_running(helper));

    EXPECT_EQ(testing::end_processes_running_from(ours.path()), std::vector<pid_t>{});
    int status = 0;
    EXPECT_EQ(::waitpid(game, &status, 0), game);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(still_running(helper)) << "the rest of the group ended too";

    EXPECT_EQ(testing::processes_running_from(theirs.path()), std::vector<pid_t>{other});
    if (other > 0) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
}

}  // namespace
}  // namespace vorn
