#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/folder_processes.h"
#include "support/host_process.h"
#include "support/loop_mounts.h"
#include "support/played_build.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr const char* kToken = testing::kPlayerToken;
// Above the largest number the kernel hands out: no process holds them.
constexpr int kFirstNumber = 4194305;

std::string java_log_name(int i) { return fmt::format("hs_err_pid{}.log", kFirstNumber + i); }

// What a Java that crashed in a loop leaves beside the game's program, by the thousand: logs that
// hold the token on their command line, readable by everyone as the Java writes them.
class JavaFilesOfAPlay : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::PlayedBuild build{home.path()};
    fs::path build_dir = build.build_dir();
    fs::path app = build.data();
    std::unique_ptr<testing::HostProcess> host;

    void SetUp() override {
        build.seed(VORN_FAKE_GAME);
        build.write_profile("calm", "exit=0");
        build.prove({build_dir, app / "shared/runtimes/java-runtime-delta", app / "shared/servers/1.21.4"});
    }

    void TearDown() override {
        host.reset();
        EXPECT_EQ(testing::end_processes_running_from(home.path()), std::vector<pid_t>{}) << "games left running";
    }

    void start(std::vector<std::string> host_args = {}) {
        host = build.start({.host_args = std::move(host_args)});
    }

    json launch(const std::string& profile) { return host->call("game_launch", {{"profile_id", profile}}); }

    std::string launched(const std::string& profile) {
        const json reply = launch(profile);
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply["value"].is_string() ? reply["value"].get<std::string>() : std::string();
    }

    json end_of(const std::string& instance) { return testing::PlayedBuild::end_of(*host, instance); }

    void leave_java_files(int files, const std::string& text, fs::perms mode = fs::perms(0644)) {
        for (int i = 0; i < files; ++i) {
            write_file(build_dir / java_log_name(i), text);
            fs::permissions(build_dir / java_log_name(i), mode);
        }
    }

    int java_files_at_the_top() const {
        int found = 0;
        for (const auto& entry : fs::directory_iterator(build_dir)) {
            if (entry.path().filename().string().starts_with("hs_err_pid")) ++found;
        }
        return found;
    }

    // The launcher's lines of the instance's console so far, in order.
    std::vector<std::string> launcher_lines(const std::string& instance) {
        host->call("games_running");
        return testing::launcher_lines(*host, instance);
    }

    // Polls `done` until it holds or the patience runs out.
    static bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Host arguments that hold the launcher at its pause point `point` until `release(point)`.
    std::vector<std::string> hold_at(const std::string& point) { return testing::hold_at_pause_point(home.path(), point); }
    fs::path held_mark(const std::string& point) const { return testing::pause_point_held(home.path(), point); }
    void release(const std::string& point) { testing::release_pause_point(home.path(), point); }
};

// A game leaves 5,000 Java files of nobody's beside its program and ends; its end makes them private
// and takes the tokens out after it is told, writing a temporary beside each. A Play of the build
// at any moment of that is never refused for what the launcher itself writes there.
TEST_F(JavaFilesOfAPlay, APlayRightAfterAnEndThatLeftThousandsOfJavaFilesIsNeverRefused) {
    constexpr int kFiles = 5000;
    const fs::path go = home / "go";
    build.write_profile("flooded", "wait=" + go.string() + ";exit=0");
    start();
    for (const auto after : {std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                             std::chrono::milliseconds(3000)}) {
        SCOPED_TRACE(fmt::format("a Play {} ms after the end", after.count()));
        fs::remove(go);
        const std::string flooded = launched("flooded");
        leave_java_files(kFiles, std::string("Command Line: --accessToken ") + kToken + "\n");
        write_file(go, "");
        EXPECT_EQ(end_of(flooded)["state"], "exited");
        std::this_thread::sleep_for(after);
        const json reply = launch("calm");
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(end_of(reply["value"].get<std::string>())["state"], "exited");
        build.wait_until_settled(*host);
        // What the end and the Play left of the files is moved out by the next Play of the build.
        const json again = launch("calm");
        ASSERT_EQ(again["ok"], true) << again.dump();
        EXPECT_EQ(end_of(again["value"].get<std::string>())["state"], "exited");
        build.wait_until_settled(*host);
        ASSERT_TRUE(eventually([&] { return java_files_at_the_top() == 0; }))
            << java_files_at_the_top() << " Java files or temporaries stay at the build's top";
    }
}

// The profile's crash reports take nothing (a read-only file system): every move fails alike, and
// the console says so in one line, not one a file; the Play answers and its game runs.
TEST_F(JavaFilesOfAPlay, MovesThatFailAlikeAreToldInOneLine) {
    constexpr int kFiles = 20000;
    const fs::path reports = app / "instances/calm/crash-reports";
    fs::create_directories(reports);
    testing::LoopMounts mounts;
    if (const auto failed = mounts.mount({"mount", "-t", "tmpfs", "-o", "ro,mode=0700", "tmpfs", reports.string()},
                                         reports)) {
        GTEST_SKIP() << "no read-only file system to mount: " << *failed;
    }
    leave_java_files(kFiles, "Command Line: --accessToken <redacted>\n");
    start();
    const std::string instance = launched("calm");
    EXPECT_EQ(end_of(instance)["state"], "exited");
    const std::string stays = fmt::format("Java left {} files in {}, which stay there, yours alone to read with the "
                                          "tokens taken out; they could not be moved to {}: Read-only file system (",
                                          kFiles, build_dir.string(), reports.string());
    std::vector<std::string> said;
    EXPECT_TRUE(eventually([&] {
        said = launcher_lines(instance);
        return std::ranges::any_of(said, [&](const std::string& line) { return line.starts_with(stays); });
    })) << "no line tells the files that stay; the first of " << said.size() << ": "
        << (said.size() > 1 ? said[1] : std::string());
    EXPECT_LE(said.size(), 4u) << "the moves that failed were told one by one";
    build.wait_until_settled(*host);
    EXPECT_EQ(java_files_at_the_top(), kFiles);
    EXPECT_EQ(fs::status(build_dir / java_log_name(0)).permissions(), fs::perms(0600));
}

// Only the launcher's own batches write their temporaries' names; a file of the user's at the
// build's top named as any writer names a temporary of a Java file, or as a batch does but shared
// with a file elsewhere, is the user's: it stays, and refuses no Play.
TEST_F(JavaFilesOfAPlay, AUsersFileNamedLikeATemporaryOfAJavaFileSurvives) {
    start();
    ASSERT_EQ(end_of(launched("calm"))["state"], "exited");  // the build is recorded
    build.wait_until_settled(*host);
    leave_java_files(1, std::string("Command Line: --accessToken ") + kToken + "\n");
    const std::string log = java_log_name(0);
    const std::vector<std::string> users = {log + ".tmp", log + ".tmp-0123456789ab"};
    for (const std::string& name : users) write_file(build_dir / name, "my notes on " + name);
    write_file(home / "linked.txt", "a file of mine elsewhere");
    fs::create_hard_link(home / "linked.txt", build_dir / (log + ".vorn-batch-0123456789ab"));

    const json reply = launch("calm");
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(end_of(reply["value"].get<std::string>())["state"], "exited");
    build.wait_until_settled(*host);
    EXPECT_FALSE(fs::exists(build_dir / log)) << "the Java's log was not moved";
    for (const std::string& name : users) EXPECT_EQ(read_file(build_dir / name), "my notes on " + name) << name;
    EXPECT_EQ(read_file(build_dir / (log + ".vorn-batch-0123456789ab")), "a file of mine elsewhere");
}

// A Play over thousands of Java files left by a crashing game starts its game once they are the
// user's alone to read, and says at once that the rest goes on beside the game: rewriting them
// without the token and moving them into the crash reports. The game's own crash, told while that
// still goes on, names its own Java's log; none of the files the launch moved ever becomes a
// game's crash report.
TEST_F(JavaFilesOfAPlay, APlayOverManyJavaFilesStartsBeforeTheyAreRewritten) {
    constexpr int kFiles = 2000;
    const fs::path go = home / "go";
    const fs::path reports = app / "instances/crashing/crash-reports";
    build.write_profile("crashing", "lines=3;wait=" + go.string() + ";jvmcrash");
    build.write_profile("exiting", "exit=1", {{"game_dir", (app / "instances/crashing").string()}});
    // A file of each of the first names is there already: those moved land numbered.
    for (int i = 0; i < 10; ++i) write_file(reports / java_log_name(i), "an earlier crash");
    const std::string text = std::string("Command Line: --accessToken ") + kToken + "\n";
    leave_java_files(kFiles, text);
    start(hold_at("java-files-beside-the-game"));

    const std::string instance = launched("crashing");
    ASSERT_TRUE(eventually([&] { return fs::exists(held_mark("java-files-beside-the-game")); }))
        << "the launch did not leave the files to go beside the game";
    std::vector<std::string> said;
    ASSERT_TRUE(eventually([&] {
        said = launcher_lines(instance);
        return said.size() >= 2;
    })) << "the launch said nothing of the files";
    EXPECT_EQ(said[1], fmt::format("Java left {} files in {}: they are yours alone to read from now on, and go to {} "
                                   "with the tokens taken out while the game starts",
                                   kFiles, build_dir.string(), reports.string()));
    for (int i = 0; i < kFiles; i += 97) {
        EXPECT_EQ(fs::status(build_dir / java_log_name(i)).permissions(), fs::perms(0600)) << java_log_name(i);
    }
    ASSERT_TRUE(eventually([&] {
        host->call("games_running");
        return std::ranges::any_of(host->lines(), [&](const json& l) {
            if (l.value("event", "") != "game://log" || l["payload"]["instance_id"] != instance) return false;
            return std::ranges::any_of(l["payload"]["lines"], [](const json& line) { return line["text"] == "line 2"; });
        });
    })) << "the game did not start while the files waited";

    write_file(go, "");
    const json crashed = end_of(instance);
    EXPECT_EQ(crashed["state"], "crashed");
    ASSERT_TRUE(crashed["crash_report"].is_string()) << crashed.dump();
    EXPECT_TRUE(read_file(crashed["crash_report"].get<std::string>()).starts_with("# A fatal error has been detected"))
        << crashed.dump();
    EXPECT_EQ(java_files_at_the_top(), kFiles) << "the files were moved before the game's end was told";

    release("java-files-beside-the-game");
    const std::string moved = fmt::format("Java left {} files in {}; they are moved to {} (", kFiles,
                                          build_dir.string(), reports.string());
    ASSERT_TRUE(eventually([&] {
        said = launcher_lines(instance);
        return std::ranges::any_of(said, [&](const std::string& line) { return line.starts_with(moved); });
    })) << "the files moved beside the game were never told";
    build.wait_until_settled(*host);
    EXPECT_EQ(java_files_at_the_top(), 0);
    EXPECT_EQ(read_file(reports / fmt::format("hs_err_pid{}-2.log", kFirstNumber)),
              "Command Line: --accessToken <redacted>\n");
    EXPECT_EQ(read_file(reports / java_log_name(kFiles - 1)), "Command Line: --accessToken <redacted>\n");

    // A game that crashes at once, while the launch moves what it found beside it, has no report.
    leave_java_files(kFiles, text);
    const std::string exiting = launched("exiting");
    const json ended = end_of(exiting);
    EXPECT_EQ(ended["state"], "crashed");
    EXPECT_EQ(ended["crash_report"], nullptr) << "a file the launch moved was offered as the game's crash report";
    EXPECT_TRUE(eventually([&] { return java_files_at_the_top() == 0; }));
    build.wait_until_settled(*host);
}

}  // namespace
}  // namespace vorn
