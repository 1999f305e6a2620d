#include "launch/game_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "runtime/cancel_signal.h"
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

// The lines the wait gave the game's console.
std::vector<std::string> end_remains(GameSeen& seen, bool top_holds_number, bool stopped,
                                     std::chrono::milliseconds patience) {
    std::vector<std::string> told;
    GameWatchReports reports;
    reports.console = [&told](std::vector<std::string> lines) { told.insert(told.end(), lines.begin(), lines.end()); };
    boost::asio::io_context io;
    boost::asio::co_spawn(io, end_game_remains(seen, top_holds_number, stopped, nullptr, reports, patience),
                          boost::asio::detached);
    io.run();
    return told;
}

// The lines the wait gave the game's console, with `on_line` run as each comes, given the kill
// switch Stop fires.
std::vector<std::string> end_remains_with(GameSeen& seen, std::chrono::milliseconds patience,
                                          const std::function<void(CancelSignal&)>& on_line) {
    std::vector<std::string> told;
    auto stop = std::make_shared<CancelSignal>();
    GameWatchReports reports;
    reports.console = [&](std::vector<std::string> lines) {
        told.insert(told.end(), lines.begin(), lines.end());
        on_line(*stop);
    };
    boost::asio::io_context io;
    boost::asio::co_spawn(io, end_game_remains(seen, true, false, stop, reports, patience), boost::asio::detached);
    io.run();
    return told;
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
    GameTree tree() const { return GameTree{.top = member_of(process.pid()), .trees = {build}, .mark = {}}; }
};

// The client runs a server, which runs two more, one of them in a group of its own; the client also
// runs a browser itself, a program outside the game's folders. The game is all of it, while the
// client runs and after it has ended (unreaped, its number still the game's); once its number no
// longer vouches for the session, only a process the launcher saw of the game does, by its number
// and its start.
TEST(GameTree, TheGameIsAllItRunsAtAnyDepth) {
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
    const std::set<std::int64_t> expected{server, below[0], below[1], opened};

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
    for (const std::int64_t pid : expected) {
        EXPECT_TRUE(testing::ends_within(static_cast<pid_t>(pid), std::chrono::milliseconds(0))) << pid << " runs on";
    }
    EXPECT_EQ(pids_of(GameProcesses{seen.members, {}, false}), expected);
    game.process.reap();
}

// A game whose top, a start script, runs the server's Java (a copy of the stand-in in the build) in
// every way a client or a mod does, runs programs of its own outside its folders, and hands the
// desktop a browser as the launcher's opener does. Its environment carries `mark`; `other` is the
// mark of another game in play.
struct MarkedGame {
    testing::TempDir desktop;
    fs::path build = desktop / "build";
    std::string mark = new_game_mark();
    std::string other = new_game_mark();
    GameProcess process;

    MarkedGame() {
        note_marks_in_play({mark, other});
        fs::create_directories(build);
        fs::copy_file(VORN_FAKE_GAME, build / "server");
        write_file(build / "notes.txt", "the game's own notes");
        fs::copy_file("/bin/sleep", desktop / "mcserver");
        fs::copy_file("/bin/sleep", desktop / "browser");
        write_file(build / "start",
                   "#!/bin/sh\n"
                   "B=\"$(dirname \"$0\")\"; D=\"$1\"\n"
                   "FAKE_GAME_STEPS=\"pid=$D/sh.pid;sleep\" /bin/sh -c '\"$0\"; true' \"$B/server\" &\n"
                   "FAKE_GAME_STEPS=\"pid=$D/timeout.pid;sleep\" timeout 3600 \"$B/server\" &\n"
                   "FAKE_GAME_STEPS=\"pid=$D/setsid.pid;stubborn;sleep\" setsid -f \"$B/server\"\n"
                   "\"$D/mcserver\" 1000 & echo $! > \"$D/renamed.pid\"\n"
                   "/bin/sh -c 'sleep 1000 & echo $! > \"$1/late-sleep.pid\"; wait; \"$0\"' \"$B/server\" \"$D\" &\n"
                   "echo $! > \"$D/late.pid\"\n"
                   "VORN_GAME_MARK= \"$D/mcserver\" 1003 & echo $! > \"$D/emptied.pid\"\n"
                   "VORN_GAME_MARK=\"$OTHER\" FAKE_GAME_STEPS=\"pid=$D/another.pid;sleep\" \"$B/server\" &\n"
                   "\"$D/browser\" 1001 & echo $! > \"$D/browser.pid\"\n"
                   "tail -f \"$B/notes.txt\" > /dev/null & echo $! > \"$D/viewer.pid\"\n"
                   "VORN_GAME_MARK=\"desktop:$VORN_GAME_MARK\" /bin/sh -c '\"$0\" 1002 & echo $! > \"$1/handed-browser.pid\"; "
                   "env -i \"$0\" 1004 & echo $! > \"$1/handed-emptied.pid\"; wait' \"$D/browser\" \"$D\" &\n"
                   "echo $! > \"$D/handed.pid\"\n"
                   "wait\n");
        fs::permissions(build / "start", fs::perms(0755));
        auto started = spawn_game(GameSpawn{build / "start",
                                            {desktop.path().string()},
                                            build,
                                            {"PATH=/usr/bin:/bin", std::string(kGameMarkVariable) + "=" + mark,
                                             "OTHER=" + other},
                                            {}});
        EXPECT_TRUE(started);
        if (started) process = std::move(*started);
    }
    GameTree tree() const {
        return GameTree{.top = member_of(process.pid()), .trees = {build}, .mark = mark};
    }
    pid_t pid_in(const char* name) { return pids_in(desktop / name, 1).at(0); }
};

// The game's processes are told by the mark they carry, whatever they run and whichever session
// they are in, also once nothing vouches for the game's session: a shell or a wrapper, a program of
// its own outside its folders, a helper that has not started its Java yet. A child whose mark was
// emptied is told by its parent. What it handed the desktop is not the game's, with all that starts
// from it, and nor is another game's.
TEST(GameTree, WhatCarriesTheGamesMarkIsTheGameButWhatItHandedTheDesktop) {
    MarkedGame game;
    const pid_t via_sh = game.pid_in("sh.pid");
    const pid_t via_timeout = game.pid_in("timeout.pid");
    const pid_t via_setsid = game.pid_in("setsid.pid");
    const pid_t renamed = game.pid_in("renamed.pid");
    const pid_t late = game.pid_in("late.pid");
    const pid_t late_sleep = game.pid_in("late-sleep.pid");
    const pid_t emptied = game.pid_in("emptied.pid");
    const pid_t another = game.pid_in("another.pid");
    const pid_t browser = game.pid_in("browser.pid");
    const pid_t viewer = game.pid_in("viewer.pid");
    const std::vector<pid_t> desktops{game.pid_in("handed.pid"), game.pid_in("handed-browser.pid"),
                                      game.pid_in("handed-emptied.pid")};
    const auto parent_of = [](pid_t pid) {
        const FileDescriptor process = open_process(pid);
        const auto stat = process_stat(process.get());
        return stat ? static_cast<pid_t>(stat->parent) : 0;
    };
    const std::set<std::int64_t> expected{via_sh,   parent_of(via_sh), via_timeout, parent_of(via_timeout),
                                          via_setsid, renamed,          late,        late_sleep,
                                          emptied,  browser,           viewer};
    // The shells have a moment to run what they start.
    GameProcesses found;
    for (int tries = 0; tries < 100 && pids_of(found) != expected; ++tries) {
        found = find_game_processes(game.tree(), true, {});
        if (pids_of(found) != expected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(pids_of(found), expected);
    const GameTree tree = game.tree();
    game.process.kill();
    EXPECT_TRUE(testing::ends_within(game.process.pid(), std::chrono::seconds(5)));
    game.process.reap();
    // The emptied child has lost its parent: only having been seen tells it now.
    std::set<std::int64_t> marked = expected;
    marked.erase(emptied);
    EXPECT_EQ(pids_of(find_game_processes(tree, false, {})), marked) << "the top's end lost what it ran";
    EXPECT_EQ(pids_of(find_game_processes(tree, false, found.members)), expected) << "the top's end lost what it ran";

    // The server of the setsid route does not listen: the console names it while the end waits,
    // and once the time ran out.
    GameSeen seen(tree, found.members);
    const std::vector<std::string> told = end_remains(seen, false, false, std::chrono::milliseconds(2500));
    for (const std::int64_t pid : expected) {
        EXPECT_TRUE(testing::ends_within(static_cast<pid_t>(pid), std::chrono::seconds(2))) << pid << " runs on";
    }
    // On a busy machine others may still be on their way out when the wait is first told.
    const std::string named = std::to_string(via_setsid) + " server";
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[0].starts_with("The game's main process has ended; waiting up to 3 seconds for what it started "
                                    "to end (a world may be saving): "))
        << told[0];
    EXPECT_TRUE(told[0].ends_with(". Press Stop to end it now.")) << told[0];
    EXPECT_NE(told[0].find(named), std::string::npos) << told[0];
    EXPECT_TRUE(told[1].starts_with("What the game started did not end within 3 seconds and was ended: ")) << told[1];
    EXPECT_NE(told[1].find(named), std::string::npos) << told[1];
    for (const pid_t pid : desktops) {
        EXPECT_FALSE(testing::ends_within(pid, std::chrono::milliseconds(50))) << pid << ", the desktop's, was ended";
    }
    EXPECT_FALSE(testing::ends_within(another, std::chrono::milliseconds(0))) << "another game's process was ended";
    for (const pid_t pid : desktops) ::kill(pid, SIGKILL);
    ::kill(another, SIGKILL);
}

// The launcher's opener runs with the game's mark, then hands what it opens over in the program it
// runs next, in the same process: a watch that saw it as the game's lets it go from then on, with
// what it starts.
TEST(GameTree, WhatTheOpenerHandsOverLeavesTheGameFromThen) {
    testing::TempDir desktop;
    const fs::path build = desktop / "build";
    fs::create_directories(build);
    fs::copy_file("/bin/sleep", desktop / "browser");
    const fs::path hand = desktop / "hand";
    const std::string mark = new_game_mark();
    // The game runs the opener and waits; the opener waits for `hand` in a program of the game's,
    // then hands over as the launcher's does.
    fs::copy_file(VORN_FAKE_GAME, desktop / "waiter");
    write_file(desktop / "opener",
               "#!/bin/sh\n"
               "FAKE_GAME_STEPS=\"wait=$1/hand\" \"$1/waiter\"\n"
               "VORN_GAME_MARK=\"desktop:$VORN_GAME_MARK\" exec /bin/sh -c "
               "'\"$0\" 300 & echo $! > \"$1/browser.pid\"; wait' \"$1/browser\" \"$1\"\n");
    write_file(build / "start", "#!/bin/sh\n\"$1/opener\" \"$1\" & echo $! > \"$1/opener.pid\"\nwait\n");
    fs::permissions(desktop / "opener", fs::perms(0755));
    fs::permissions(build / "start", fs::perms(0755));
    auto started = spawn_game(GameSpawn{build / "start",
                                        {desktop.path().string()},
                                        build,
                                        {"PATH=/usr/bin:/bin", std::string(kGameMarkVariable) + "=" + mark},
                                        {}});
    ASSERT_TRUE(started);
    const pid_t opener = pids_in(desktop / "opener.pid", 1).at(0);
    const GameTree tree{.top = member_of(started->pid()), .trees = {build}, .mark = mark};
    GameLooks looks;
    std::set<std::int64_t> found;
    for (int tries = 0; tries < 100 && !found.contains(opener); ++tries) {
        found = pids_of(looks.find(tree, true, {}));
        if (!found.contains(opener)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(found.contains(opener)) << "the opener was not the game's before it handed over";

    write_file(hand, "");
    const pid_t browser = pids_in(desktop / "browser.pid", 1).at(0);
    found = pids_of(looks.find(tree, true, {}));
    EXPECT_FALSE(found.contains(opener)) << "what the opener handed over is still the game's";
    EXPECT_FALSE(found.contains(browser)) << "what started from the hand-off is the game's";
    EXPECT_EQ(pids_of(find_game_processes(tree, true, {member_of(opener)})).contains(opener), false)
        << "having been seen took the hand-off back into the game";

    started->kill();
    started->reap();
    ::kill(opener, SIGKILL);
    ::kill(browser, SIGKILL);
}

// The state of process `pid` and whether its /proc files are root's; none once it is gone.
std::optional<std::pair<char, bool>> state_and_root_files(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    struct stat owner {};
    char text[1024];
    const bool owned = ::fstat(file, &owner) == 0;
    const ssize_t got = ::read(file, text, sizeof text);
    ::close(file);
    const auto stat = got > 0 ? parse_process_stat(std::string_view(text, static_cast<std::size_t>(got))) : std::nullopt;
    if (!owned || !stat) return std::nullopt;
    return std::pair(stat->state, owner.st_uid == 0);
}

// Run by a child of the test as the account `uid`: a game whose top leads its session and runs a
// process holding much memory, which is ended and caught while it lets go of its memory, when the
// look for processes that raised their rights is made. Gives how many were caught there throughout
// the look, and how many of those were named.
std::pair<int, int> looks_at_processes_in_their_exit(uid_t uid) {
    constexpr std::size_t kMemoryBytes = std::size_t{256} << 20;
    constexpr int kTries = 30;
    constexpr int kCaughtEnough = 3;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) return {};
    // A change of user leaves a process unreadable to that user, as a setuid program is, and its
    // children with it; an account's own processes are readable to it.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0) return {};
    int caught = 0;
    int named = 0;
    for (int attempt = 0; attempt < kTries && caught < kCaughtEnough; ++attempt) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) break;
        const pid_t top = ::fork();
        if (top == 0) {
            ::setsid();
            const pid_t holder = ::fork();
            if (holder == 0) {
                void* memory = ::mmap(nullptr, kMemoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (memory == MAP_FAILED) ::_exit(1);
                // Page by page, so that letting go of it takes the kernel a while.
                ::madvise(memory, kMemoryBytes, MADV_NOHUGEPAGE);
                std::memset(memory, 1, kMemoryBytes);
                const pid_t self = ::getpid();
                (void)!::write(ready[1], &self, sizeof self);
                ::pause();
                ::_exit(0);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        pid_t holder = 0;
        const bool started = ::read(ready[0], &holder, sizeof holder) == sizeof holder;
        ::close(ready[0]);
        if (started) {
            const GameTree tree{.top = member_of(top), .trees = {}, .mark = {}};
            ::kill(holder, SIGKILL);
            const auto in_its_exit = [&] {
                const auto now = state_and_root_files(holder);
                return now && now->second && now->first != 'Z' && now->first != 'X';
            };
            bool ended = false;
            while (!in_its_exit()) {
                const auto now = state_and_root_files(holder);
                if (!now || now->first == 'Z' || now->first == 'X') {
                    ended = true;
                    break;
                }
            }
            if (!ended) {
                const std::vector<std::string> lines = still_raised_rights(tree, raised_rights_in_session(tree));
                if (in_its_exit()) {
                    ++caught;
                    if (!lines.empty()) ++named;
                }
            }
        }
        ::kill(top, SIGKILL);
        ::waitpid(top, nullptr, 0);
    }
    return {caught, named};
}

// A process of the user's in its exit lets go of its memory before it becomes a zombie, and for that
// while its /proc files are root's and its real user still the user, as for a program that raised
// its rights. A process of the game caught there is not named as one that raised its rights. Looked
// at as an ordinary account: root owns every process's files.
TEST(GameTree, AProcessInItsExitIsNotTakenForOneThatRaisedItsRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can look as another account";
    constexpr uid_t kAccount = 4247;
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const pid_t looker = ::fork();
    ASSERT_GE(looker, 0);
    if (looker == 0) {
        const std::pair<int, int> counts = looks_at_processes_in_their_exit(kAccount);
        (void)!::write(result[1], &counts, sizeof counts);
        ::_exit(0);
    }
    ::close(result[1]);
    std::pair<int, int> counts{};
    const bool told = ::read(result[0], &counts, sizeof counts) == sizeof counts;
    ::close(result[0]);
    ::waitpid(looker, nullptr, 0);
    ASSERT_TRUE(told);
    const auto [caught, named] = counts;
    ASSERT_GT(caught, 0) << "no process of the game was caught in its exit";
    EXPECT_EQ(named, 0) << named << " of " << caught << " processes in their exit were named as raising their rights";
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
        const std::vector<std::string> told = end_remains(seen, true, c.stopped, std::chrono::milliseconds(300));
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0)));
        const std::string served = read_file(game.build / "served.log");
        if (c.last_line) {
            EXPECT_TRUE(served.ends_with(c.last_line)) << served.substr(0, 100);
        } else {
            EXPECT_FALSE(served.ends_with("saved\n"));
        }
        // The console says what it ended once the time ran out; nothing of a stopped game.
        if (!c.stopped && !c.last_line) {
            EXPECT_EQ(told, std::vector<std::string>{"What the game started did not end within 1 second and was "
                                                     "ended: " + std::to_string(server) + " client"});
        } else {
            EXPECT_EQ(told, std::vector<std::string>{});
        }
        game.process.reap();
    }
}

// Once the console has said that the end waits, it says how the wait ended, whichever way: Stop
// pressed (what it ended, by number and program), what the game started ending by itself, or the
// time running out; the line that offers Stop is never the last word.
TEST(GameTree, TheConsoleSaysHowTheWaitEnded) {
    enum class Ending { Stop, ItEnds, TimeRunsOut };
    struct Case {
        const char* label;
        Ending ending;
        std::string last_line;
    };
    const Case cases[] = {
        {"Stop pressed", Ending::Stop, "Stop ended what the game started: {server} client"},
        {"the server ends by itself", Ending::ItEnds, "What the game started has ended."},
        {"the time runs out", Ending::TimeRunsOut,
         "What the game started did not end within 3 seconds and was ended: {server} client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir desktop;
        const fs::path server_pid = desktop / "server.pid";
        // It takes no notice of the ask, as a server busy saving.
        StartedGame game("server=pid=" + server_pid.string() + "+stubborn+serve=served.log;sleep");
        const pid_t server = pids_in(server_pid, 1).at(0);
        while (!fs::exists(game.build / "served.log")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        GameSeen seen(game.tree());
        game.process.kill();
        EXPECT_TRUE(testing::ends_within(game.process.pid(), std::chrono::seconds(5)));
        bool acted = false;
        const std::vector<std::string> told =
            end_remains_with(seen, std::chrono::milliseconds(2500), [&](CancelSignal& stop) {
                if (acted) return;
                acted = true;
                if (c.ending == Ending::Stop) stop.fire();
                if (c.ending == Ending::ItEnds) ::kill(server, SIGKILL);
            });
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0)));
        ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
        EXPECT_EQ(told[0], "The game's main process has ended; waiting up to 3 seconds for what it started to end (a "
                           "world may be saving): " + std::to_string(server) + " client. Press Stop to end it now.");
        std::string last = c.last_line;
        if (const auto at = last.find("{server}"); at != std::string::npos) last.replace(at, 8, std::to_string(server));
        EXPECT_EQ(told[1], last);
        game.process.reap();
    }
}

}  // namespace
}  // namespace vorn
