// A desktop's logout (SIGHUP, then SIGTERM) and a service manager's stop end the launcher as its
// tray's Quit does. The test host ends as the launcher does, so its end shows what the launcher
// notes down at such an end for the next start: here about a game that outlives it.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
using testing::HostProcess;

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kPlayTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What the record of the games in play says of its one game: the members that hold a value.
std::vector<std::string> noted(const json& record) {
    std::vector<std::string> out;
    if (!record.contains("games") || record["games"].size() != 1) return out;
    for (const auto& [name, value] : record["games"][0].items()) {
        if (!value.is_null()) out.push_back(name);
    }
    return out;
}

TEST(LauncherEnd, ASignalToEndEndsItAsTheTraysQuitDoes) {
    testing::TempDir home;
    testing::PlayedBuild build{home.path()};
    build.seed(VORN_FAKE_GAME);
    const fs::path app = build.data();
    build.prove({build.build_dir(), app / "shared/runtimes/java-runtime-delta", app / "shared/servers/1.21.4"});
    const fs::path go = home / "go";
    const fs::path in_play = app / "games_in_play.json";
    build.write_profile("lingering", "wait=" + go.string());

    // Ends the launcher by `end` while its game runs, and lets the game end after it; the record of
    // the game as the launcher left it.
    const auto end_while_the_game_runs = [&](const std::function<int(HostProcess&)>& end) -> json {
        fs::remove(go);
        auto host = build.start();
        // What the run before left is settled first, as a start does.
        EXPECT_TRUE(eventually([&] { return !fs::exists(in_play); })) << "the end before was not settled";
        const json launched = host->call("game_launch", {{"profile_id", "lingering"}});
        EXPECT_EQ(launched["ok"], true) << launched.dump();
        EXPECT_TRUE(eventually([&] { return fs::exists(in_play); })) << "the game was not kept in play";
        EXPECT_EQ(end(*host), 0);
        EXPECT_TRUE(std::ranges::any_of(host->lines(), [](const json& l) { return l == json{{"host", "quit"}}; }));
        const json left = json::parse(testing::read_file(in_play), nullptr, false);
        testing::write_file(go, "");
        EXPECT_TRUE(eventually([&] { return testing::processes_running_from(home.path()).empty(); }));
        return left;
    };

    const json by_quit = end_while_the_game_runs([](HostProcess& host) {
        host.send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
        return host.finish();
    });
    ASSERT_FALSE(noted(by_quit).empty()) << by_quit.dump();
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const json by_signal =
            end_while_the_game_runs([signal](HostProcess& host) { return host.end_by_signal(signal); });
        EXPECT_EQ(noted(by_signal), noted(by_quit)) << by_signal.dump() << "\nafter the tray's Quit: " << by_quit.dump();
    }
    EXPECT_EQ(testing::end_processes_running_from(home.path()), std::vector<pid_t>{}) << "games left running";
}

}  // namespace
}  // namespace vorn
