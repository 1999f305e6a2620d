#include "launch/game_tree.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "launch/game_process.h"
#include "launch/game_tree_watch.h"
#include "launch/process_facts.h"
#include "support/folder_processes.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The numbers `file` names, once it is there.
std::vector<pid_t> pids_in(const fs::path& file, std::size_t count) {
    std::vector<pid_t> pids;
    for (int tries = 0; tries < 3000; ++tries) {
        pids.clear();
        std::istringstream text(fs::exists(file) ? read_file(file) : std::string());
        for (pid_t pid = 0; text >> pid;) pids.push_back(pid);
        if (pids.size() >= count) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pids;
}

std::set<std::int64_t> pids_of(const GameProcesses& found) {
    std::set<std::int64_t> pids;
    for (const GameMember& member : found.members) pids.insert(member.pid);
    return pids;
}

GameMember member_of(pid_t pid) {
    const FileDescriptor process = open_process(pid);
    const auto stat = process_stat(process.get());
    return GameMember{pid, stat ? stat->start_ticks : 0};
}

void end_remains(GameSeen& seen, bool top_holds_number, bool stopped, std::chrono::milliseconds patience) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, end_game_remains(seen, top_holds_number, stopped, nullptr, [](const GameSeen&) {}, patience),
                          boost::asio::detached);
    io.run();
}

// A game started from its build: the program copied there, so that it runs from the game's tree.
struct StartedGame {
    testing::TempDir dir;
    fs::path build = dir / "build";
    GameProcess process;

    explicit StartedGame(const std::string& steps) {
        fs::create_directories(build);
        fs::copy_file(VORN_FAKE_GAME, build / "client");
        auto started = spawn_game(GameSpawn{build / "client", {}, build, {"FAKE_GAME_STEPS=" + steps}, {}});
        EXPECT_TRUE(started);
        if (started) process = std::move(*started);
    }
    GameTree tree() const { return GameTree{.top = member_of(process.pid()), .trees = {build}}; }
};

// The client runs a server, which runs two more, one of them in a group of its own; the client also
// starts a browser, a program outside the game's folders. The game is all but the browser, while
// the client runs and after it has ended (unreaped, its number still the game's); once its number
// no longer vouches for the session, only a process the launcher saw of the game does, by its
// number and its start.
TEST(GameTree, TheGameIsAllItRunsAtAnyDepthButWhatTheDesktopRuns) {
    testing::TempDir desktop;
    const fs::path browser = desktop / "browser";
    fs::copy_file("/bin/sleep", browser);
    const fs::path server_pid = desktop / "server.pid";
    const fs::path moved = desktop / "moved";
    const fs::path browser_pid = desktop / "browser.pid";
    const fs::path go = desktop / "go";
    StartedGame game("wait=" + go.string() + ";server=pid=" + server_pid.string() + "+leavegroup=" + moved.string() +
                     "+sleep;browser=" + browser.string() + "@" + browser_pid.string() + ";sleep");
    // A watch looks again and again, reading only what changed since its last look.
    GameLooks looks;
    EXPECT_EQ(pids_of(looks.find(game.tree(), true, {})), std::set<std::int64_t>{});
    write_file(go, "");
    const pid_t server = pids_in(server_pid, 1).at(0);
    const std::vector<pid_t> below = pids_in(moved, 2);
    ASSERT_EQ(below.size(), 2u);
    const pid_t opened = pids_in(browser_pid, 1).at(0);
    const GameTree tree = game.tree();
    const std::set<std::int64_t> expected{server, below[0], below[1]};

    EXPECT_EQ(pids_of(find_game_processes(tree, true, {})), expected);
    EXPECT_EQ(pids_of(looks.find(tree, true, {})), expected) << "a look since the last missed what started since";

    game.process.kill();
    EXPECT_TRUE(testing::ends_within(game.process.pid(), std::chrono::seconds(5)));
    EXPECT_EQ(pids_of(find_game_processes(tree, true, {})), expected) << "the client's end lost what it ran";
    EXPECT_EQ(pids_of(looks.find(tree, true, {})), expected) << "the client's end lost what it ran";
    EXPECT_EQ(pids_of(find_game_processes(tree, false, {})), std::set<std::int64_t>{})
        << "a session was taken as the game's on its number alone";
    const GameMember seen_server = member_of(server);
    EXPECT_EQ(pids_of(find_game_processes(tree, false, {seen_server})), expected);
    EXPECT_EQ(pids_of(find_game_processes(tree, false, {{server, seen_server.start_ticks + 1}})),
              std::set<std::int64_t>{})
        << "a process that started at another moment vouched for the session";

    GameSeen seen(tree);
    end_remains(seen, true, false, std::chrono::seconds(20));
    for (const pid_t pid : {server, below[0], below[1]}) {
        EXPECT_TRUE(testing::ends_within(pid, std::chrono::milliseconds(0))) << pid << " runs on";
    }
    EXPECT_EQ(pids_of(GameProcesses{seen.members, {}}), expected);
    EXPECT_FALSE(testing::ends_within(opened, std::chrono::milliseconds(100))) << "the browser was ended";
    ::kill(opened, SIGKILL);
    game.process.reap();
}

// What is left of an ended game is asked to end, so that a world server saves; one that does not
// end is ended after the patience; a stopped game's are ended at once.
TEST(GameTree, WhatIsLeftIsAskedToEndThenEnded) {
    struct Case {
        const char* label;
        std::string server;
        bool stopped;
        const char* last_line;
    };
    const Case cases[] = {
        {"asked, it saves", "serve=served.log", false, "saved\n"},
        {"asked, it does not listen", "stubborn+serve=served.log", false, nullptr},
        {"stopped", "serve=served.log", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir desktop;
        const fs::path server_pid = desktop / "server.pid";
        StartedGame game("server=pid=" + server_pid.string() + "+" + c.server + ";sleep");
        const pid_t server = pids_in(server_pid, 1).at(0);
        while (!fs::exists(game.build / "served.log")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        GameSeen seen(game.tree());
        game.process.kill();
        EXPECT_TRUE(testing::ends_within(game.process.pid(), std::chrono::seconds(5)));
        end_remains(seen, true, c.stopped, std::chrono::milliseconds(300));
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0)));
        const std::string served = read_file(game.build / "served.log");
        if (c.last_line) {
            EXPECT_TRUE(served.ends_with(c.last_line)) << served.substr(0, 100);
        } else {
            EXPECT_FALSE(served.ends_with("saved\n"));
        }
        game.process.reap();
    }
}

}  // namespace
}  // namespace vorn
