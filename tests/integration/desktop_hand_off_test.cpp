#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/folder_processes.h"
#include "support/host_process.h"
#include "support/played_build.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// How long what the desktop's opener starts may take to come up, and to write, on a busy machine.
constexpr auto kDesktopTimeout = std::chrono::seconds(10);
// The variable a test's games carry so that the test finds all of them, wherever they went.
constexpr const char* kCarriedName = "VORN_TEST_GAME_OF";

// Polls `done` until it holds or the desktop's patience runs out.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDesktopTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Where the standard streams 0, 1 and 2 of process `pid` lead.
std::vector<std::string> streams_of(pid_t pid) {
    std::vector<std::string> streams;
    for (int fd = 0; fd < 3; ++fd) {
        std::error_code ec;
        streams.push_back(fs::read_symlink(fmt::format("/proc/{}/fd/{}", pid, fd), ec).native());
    }
    return streams;
}

// A launcher in real mode with one installed build whose program is the fake game client, and a
// desktop outside every folder of the game: what the game hands the desktop through the
// launcher's opener, and what only looks like it.
class GameLaunchHandOff : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::TempDir desktop;
    testing::PlayedBuild build{home.path()};
    fs::path app = build.data();
    fs::path build_dir = build.build_dir();
    fs::path opener = app / "desktop-opener/xdg-open";
    std::unique_ptr<testing::HostProcess> host;

    void SetUp() override { build.seed(VORN_FAKE_GAME); }

    void TearDown() override {
        host.reset();
        EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{}) << "games left running";
        testing::end_processes_running_from(desktop.path());
        testing::end_processes_running_from(home.path());
    }

    std::string carried() const { return std::string(kCarriedName) + "=" + home.path().string(); }

    void start() {
        build.prove({build_dir, app / "shared/runtimes/java-runtime-delta", app / "shared/servers/1.21.4"});
        host = build.start();
    }

    // A profile whose game follows `steps`, carries `carried()` and has `env`'s variables. No desktop
    // and no display here: xdg-open hands a link to $BROWSER, as on a desktop to the user's browser.
    void write_profile(const std::string& id, const std::string& steps, json env = json::object()) {
        env["FAKE_GAME_STEPS"] = steps;
        env[kCarriedName] = home.path().string();
        env["XDG_CURRENT_DESKTOP"] = "X-Generic";
        env["DISPLAY"] = "";
        env["WAYLAND_DISPLAY"] = "";
        build.write_profile(id, steps, {{"env", env}});
    }

    std::string launch(const std::string& profile_id) {
        const json reply = host->call("game_launch", {{"profile_id", profile_id}});
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply["value"].is_string() ? reply["value"].get<std::string>() : std::string();
    }

    json end_of(const std::string& instance) { return testing::PlayedBuild::end_of(*host, instance); }
};

// A game opens a link as a Java's ProcessBuilder does, its pipes as the opener's standard streams,
// and quits: nobody reads those pipes any more. The browser the desktop's opener starts writes to
// its output and its errors after that, as a browser's start script warns, and lives on: it has
// none of the game's streams.
TEST_F(GameLaunchHandOff, WhatTheDesktopOpensLivesOnWhateverItWritesAfterTheGame) {
    constexpr int kPlays = 10;
    const fs::path d = desktop.path();
    fs::copy_file("/bin/sleep", d / "sleeper");
    // The browser: it waits for `go`, writes to both streams, notes that it lived through that, and
    // stays open. Ignored or not, a write to a pipe without a reader fails, and no note follows.
    write_file(d / "browser", "#!/bin/sh\n"
                              "echo $$ > '" + (d / "browser.part").string() + "'\n"
                              "mv '" + (d / "browser.part").string() + "' '" + (d / "browser.pid").string() + "'\n"
                              "until [ -e '" + (d / "go").string() + "' ]; do sleep 0.02; done\n"
                              "echo \"opening $1\" && echo 'a warning' >&2 && echo lives > '" +
                                  (d / "browser.note").string() + "'\n"
                              "exec '" + (d / "sleeper").string() + "' 300\n");
    fs::permissions(d / "browser", fs::perms(0755));
    const fs::path opener_pid = home / "opener.pid";
    // The game quits once the browser runs: the race of a game that quits as it opens is another test's.
    write_profile("links",
                  "pipes;browser=xdg-open@" + opener_pid.string() + "@http://127.0.0.1:9/vorn-link;wait=" +
                      (d / "browser.pid").string() + ";exit=0",
                  {{"BROWSER", (d / "browser").string()}});
    start();
    for (int play = 0; play < kPlays; ++play) {
        SCOPED_TRACE("play " + std::to_string(play + 1));
        for (const char* file : {"browser.pid", "browser.note", "go"}) fs::remove(d / file);
        EXPECT_EQ(end_of(launch("links"))["state"], "exited");
        ASSERT_TRUE(fs::exists(d / "browser.pid")) << "nothing was opened";
        const pid_t browser = std::stoi(read_file(d / "browser.pid"));
        const std::vector<std::string> streams = streams_of(browser);
        EXPECT_EQ(streams[0], "/dev/null");
        for (const std::string& stream : streams) EXPECT_FALSE(stream.starts_with("pipe:")) << stream;

        write_file(d / "go", "");
        EXPECT_TRUE(eventually([&] { return fs::exists(d / "browser.note"); })) << "the browser's writes failed";
        EXPECT_FALSE(testing::ends_within(browser, std::chrono::milliseconds(100))) << "the browser was ended";
        ::kill(browser, SIGKILL);
        build.wait_until_settled(*host);
    }
}

// A process of the game whose command line reads as the shell running the launcher's opener, but
// that runs something else (a server started with `exec -a /bin/sh`), is the game's: it is asked
// to end with the game, saves, and is gone when the end is told. The opener called by a relative
// path, caught by the game's end before it has handed over, is the user's and still opens.
TEST_F(GameLaunchHandOff, OnlyWhatRunsTheOpenerIsHandedOverWhateverItsCommandLineReads) {
    const fs::path d = desktop.path();
    fs::copy_file(VORN_FAKE_GAME, d / "server");
    // The browser lies in a folder of its own, where only what the desktop opened runs from.
    const fs::path browsers = d / "browsers";
    fs::create_directories(browsers);
    fs::copy_file(VORN_FAKE_GAME, browsers / "page-browser");
    const fs::path server_pid = d / "server.pid";
    const fs::path served = d / "served.log";
    write_file(d / "disguised", "#!/bin/bash\n"
                                "export FAKE_GAME_STEPS='pid=" + server_pid.string() + ";serve=" + served.string() +
                                    "'\n"
                                "exec -a /bin/sh '" + (d / "server").string() + "' '" + opener.string() + "'\n");
    fs::permissions(d / "disguised", fs::perms(0755));
    const fs::path go = home / "go";
    const fs::path started_pid = home / "started.pid";
    const std::string relative = fs::relative(opener, build_dir).string();
    ASSERT_FALSE(relative.starts_with('/'));
    write_profile("disguised", "browser=" + (d / "disguised").string() + "@" + started_pid.string() + ";wait=" +
                                   go.string() + ";exit=0");
    write_profile("relative", "midway;browser=" + relative + "@" + started_pid.string() +
                                  "@http://127.0.0.1:9/vorn-relative;exit=0",
                  {{"BROWSER", (browsers / "page-browser").string()}});
    start();

    {
        SCOPED_TRACE("a server named as the opener");
        const std::string instance = launch("disguised");
        ASSERT_TRUE(eventually([&] { return fs::exists(server_pid) && fs::exists(served); })) << "no server";
        const pid_t server = std::stoi(read_file(server_pid));
        EXPECT_EQ(read_file(fmt::format("/proc/{}/cmdline", server)),
                  std::string("/bin/sh") + '\0' + opener.string() + '\0');
        write_file(go, "");
        EXPECT_EQ(end_of(instance)["state"], "exited");
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server outlived the game";
        EXPECT_TRUE(read_file(served).ends_with("saved\n")) << "the server was not asked to end";
        ::kill(server, SIGKILL);
        build.wait_until_settled(*host);
    }
    {
        SCOPED_TRACE("the opener by a relative path");
        fs::remove(started_pid);
        const std::string instance = launch("relative");
        // The game quits once the opener has its text open; the opener goes on once the game's
        // end has ended the process holding it.
        EXPECT_EQ(end_of(instance)["state"], "exited");
        ASSERT_TRUE(fs::exists(started_pid));
        std::vector<pid_t> opened;
        EXPECT_TRUE(eventually([&] { return !(opened = testing::processes_running_from(browsers)).empty(); }))
            << "what the game opened by a relative path was lost";
        for (const pid_t browser : opened) ::kill(browser, SIGKILL);
        build.wait_until_settled(*host);
    }
}

}  // namespace
}  // namespace vorn
