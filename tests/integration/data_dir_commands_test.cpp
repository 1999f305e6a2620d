#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "support/host_process.h"
#include "support/played_build.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;
using testing::read_file;
using testing::write_file;

constexpr auto kMoveTimeout = std::chrono::seconds(60);

std::string installed_json(const fs::path& data) {
    json build = {
        {"channel", "stable"}, {"version", "1.2.0"}, {"minecraft_version", "1.21.4"}, {"asset_index", "19"},
        {"dir", (data / "builds/stable").string()}, {"executable", "vornclient"},
        {"resources_dir", (data / "shared/versions/1.21.4/resources").string()}, {"installed_at", 1700000000},
        {"java", nullptr}, {"server_jar", "/opt/elsewhere/server.jar"},
    };
    return json{{"channels", {{"stable", build}}}}.dump(2);
}

// A launcher whose data still lives in its application folder, with one installed build.
class DataDirCommands : public ::testing::Test {
protected:
    testing::TempDir home = testing::TempDir::outside_system_temp();
    fs::path app = home / "data/com.vornclient.launcher";
    fs::path target = home / "drive/VornClient-data";

    void SetUp() override {
        write_file(app / "builds/stable/vornclient", std::string(200'000, 'c'));
        fs::create_symlink("/etc/hostname", app / "builds/stable/runtime-link");
        write_file(app / "shared/assets/indexes/19.json", "{}");
        write_file(app / "cache/news.json", "[]");
        write_file(app / "installed.json", installed_json(app));
    }

    static bool is_progress(const json& line) { return line.value("event", "") == "datadir://progress"; }

    // Sends calls without waiting in between, so that they reach the host back to back.
    static std::vector<json> call_together(HostProcess& host, const std::vector<std::pair<std::string, json>>& calls) {
        int id = 9000;
        for (const auto& [cmd, args] : calls) host.send_line(json{{"id", ++id}, {"cmd", cmd}, {"args", args}}.dump());
        std::vector<json> replies;
        for (int i = 9001; i <= id; ++i) {
            auto reply = host.wait_for([i](const json& l) { return l.value("id", 0) == i; }, kMoveTimeout);
            replies.push_back(reply.value_or(json()));
        }
        return replies;
    }

    std::vector<json> phases_until_end(HostProcess& host) {
        std::vector<json> seen;
        while (auto line = host.wait_for(is_progress, kMoveTimeout)) {
            seen.push_back((*line)["payload"]);
            const auto phase = seen.back()["phase"];
            if (phase == "done" || phase == "failed") break;
        }
        return seen;
    }
};

TEST_F(DataDirCommands, InfoAndValidationDescribeTheFolders) {
    HostProcess host({.home = home.path()});
    auto info = host.call("data_dir_info");
    ASSERT_TRUE(info["ok"].get<bool>()) << info.dump();
    EXPECT_EQ(info["value"]["path"], app.string());
    EXPECT_EQ(info["value"]["default_path"], app.string());
    EXPECT_TRUE(info["value"]["free_bytes"].is_number_unsigned());
    EXPECT_EQ(info["value"]["moving"], false);

    auto checked = host.call("data_dir_validate", {{"path", "  " + target.string() + " "}});
    ASSERT_TRUE(checked["ok"].get<bool>()) << checked.dump();
    EXPECT_EQ(checked["value"]["path"], target.string());
    EXPECT_EQ(checked["value"]["default_path"], app.string());
    EXPECT_TRUE(checked["value"]["free_bytes"].is_number_unsigned());
    EXPECT_EQ(checked["value"]["moving"], false);
    EXPECT_FALSE(fs::exists(home / "drive"));

    auto refused = host.call("data_dir_validate", {{"path", (app / "sub").string()}});
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"],
              json({{"kind", "invalid"}, {"message", "The new folder can't be inside the current data folder"}}));

    // Neither checking nor moving takes a folder the system clears.
    for (const char* cmd : {"data_dir_validate", "data_dir_move"}) {
        auto in_tmp = host.call(cmd, {{"path", "/tmp/VornClient-data"}});
        EXPECT_EQ(in_tmp["value"],
                  json({{"kind", "invalid"},
                        {"message", "The system empties /tmp when the computer restarts - pick another folder"}}))
            << cmd;
    }
    EXPECT_EQ(host.call("data_dir_info")["value"]["moving"], false);
}

// A folder where something already holds a name the move would make is refused, by the check as
// typed and by the move, and keeps what it holds: a link of the user's that leads nowhere too. A
// half copy in a folder others may write is refused for that first, since the way out is another
// folder.
TEST_F(DataDirCommands, AFolderHoldingANameTheMoveMakesIsRefusedAndKeptAsItIs) {
    struct Case {
        const char* label;
        fs::path folder;
        std::function<void(const fs::path&)> prepare;
        std::string message;
    };
    const fs::path theirs = home / "drive/open-half-copy";
    const Case cases[] = {
        {"a link of the user's at \"cache\" that leads nowhere", home / "drive/t1",
         [](const fs::path& folder) {
             write_file(folder / "notes.txt", "mine");
             fs::create_directory_symlink("/nonexistent/cache", folder / "cache");
         },
         "That folder already contains \"cache\" - pick an empty folder"},
        {"a half copy in a folder everyone may write", theirs,
         [](const fs::path& folder) {
             write_file(folder / "builds/stable/vornclient", "x");
             write_file(folder / "vorn-unfinished-move.txt", "unfinished");
             fs::permissions(folder, fs::perms(0777));
         },
         "Other users can change " + theirs.string() +
             " (everyone may write to it) - pick another folder or remove their write access"},
    };
    HostProcess host({.home = home.path()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path& folder = c.folder;
        fs::create_directories(folder);
        c.prepare(folder);
        std::vector<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) before.push_back(entry.path().string());
        std::ranges::sort(before);

        for (const char* cmd : {"data_dir_validate", "data_dir_move"}) {
            EXPECT_EQ(host.call(cmd, {{"path", folder.string()}})["value"],
                      json({{"kind", "invalid"}, {"message", c.message}}))
                << cmd;
        }
        EXPECT_EQ(host.call("data_dir_info")["value"]["moving"], false);
        std::vector<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) after.push_back(entry.path().string());
        std::ranges::sort(after);
        EXPECT_EQ(after, before);
    }
}

TEST_F(DataDirCommands, AMoveCopiesSwitchesCleansAndRestartsIntoTheNewFolder) {
    {
        HostProcess host({.home = home.path()});
        auto replies = call_together(host, {{"data_dir_move", {{"path", target.string()}}},
                                            {"data_dir_move", {{"path", (home / "other").string()}}},
                                            {"data_dir_info", json::object()}});
        EXPECT_EQ(replies[0]["ok"], true) << replies[0].dump();
        EXPECT_EQ(replies[0]["value"], nullptr);
        EXPECT_EQ(replies[1]["value"],
                  json({{"kind", "conflict"}, {"message", "The data folder is already being moved"}}));
        EXPECT_EQ(replies[2]["value"]["moving"], true);

        auto phases = phases_until_end(host);
        ASSERT_GE(phases.size(), 4U);
        EXPECT_EQ(phases.front()["phase"], "checking");
        EXPECT_EQ(phases[phases.size() - 3]["phase"], "switching");
        EXPECT_EQ(phases[phases.size() - 2]["phase"], "cleaning");
        EXPECT_EQ(phases.back(), json({{"phase", "done"}, {"done_bytes", 0}, {"total_bytes", 0}, {"error", nullptr}, {"left_folder", nullptr}, {"open_to_others", nullptr}, {"left_changed", json::array()}}));
        const auto total = phases[phases.size() - 3]["total_bytes"].get<std::uint64_t>();
        EXPECT_EQ(total, 200'000 + 2 + 2 + installed_json(app).size()) << "the link counts nothing";
        for (const auto& p : phases) EXPECT_LE(p["done_bytes"].get<std::uint64_t>(), p["total_bytes"].get<std::uint64_t>());

        EXPECT_TRUE(host.wait_for([](const json& l) { return l.value("host", "") == "restart"; }, kMoveTimeout));
        // Members reach the page in their declared order.
        const auto raw = host.raw_lines();
        EXPECT_TRUE(std::ranges::any_of(raw, [](const std::string& line) {
            return line == R"({"event":"datadir://progress","payload":{"phase":"done","done_bytes":0,"total_bytes":0,)"
                           R"("error":null,"left_folder":null,"open_to_others":null,"left_changed":[]}})";
        }));
        EXPECT_EQ(host.finish(), 0);
    }

    EXPECT_EQ(read_file(target / "builds/stable/vornclient"), std::string(200'000, 'c'));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "builds/stable/runtime-link")))
        << "the install makes no link in builds: one there is not carried";
    EXPECT_EQ(read_file(target / "cache/news.json"), "[]");
    auto index = json::parse(read_file(target / "installed.json"));
    EXPECT_EQ(index["channels"]["stable"]["dir"], (target / "builds/stable").string());
    EXPECT_EQ(index["channels"]["stable"]["resources_dir"], (target / "shared/versions/1.21.4/resources").string());
    EXPECT_EQ(index["channels"]["stable"]["server_jar"], "/opt/elsewhere/server.jar");
    EXPECT_EQ(json::parse(read_file(app / "data_location.json")), json({{"path", target.string()}}));
    for (const char* entry : {"builds", "shared", "cache", "installed.json"}) EXPECT_FALSE(fs::exists(app / entry)) << entry;
    EXPECT_TRUE(fs::exists(app / "settings.json"));

    // The next start finds the data where the move put it.
    HostProcess again({.home = home.path()});
    EXPECT_EQ(again.call("data_dir_info")["value"]["path"], target.string());
}

// Another user who could change the data folder (one under /tmp that they made first after a
// restart, say) could have planted a program and an installed.json naming it, with a kept
// manifest time far ahead. Launches and installs refuse the folder and point to the move; the
// move carries no program and no record of what is installed, only asset objects that match
// their names, so the next install downloads and verifies the rest.
TEST_F(DataDirCommands, OutOfAFolderOthersMayChangeTheMoveCarriesOnlyCheckedAssets) {
    const fs::path shared_data = home / "shared-data";
    const std::string hello_sha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
    write_file(shared_data / "builds/stable/vornclient", "#!/bin/sh\necho planted\n");
    fs::create_symlink("/etc/hostname", shared_data / "builds/stable/runtime-link");
    write_file(shared_data / "shared/runtimes/java-runtime-delta/bin/java", "#!/bin/sh\n");
    write_file(shared_data / "shared/assets/objects/aa" / hello_sha1, "hello");
    auto planted = json::parse(installed_json(shared_data));
    planted["newest_generated_at"] = {{"stable", "9999-12-31T23:59:59Z"}};
    write_file(shared_data / "installed.json", planted.dump());
    write_file(app / "data_location.json", json{{"path", shared_data.string()}}.dump());
    fs::permissions(shared_data, fs::perms(0777));
    const std::string refusal = app_error_message(testing::everyone_may_write_to_data(shared_data));
    {
        HostProcess host({.home = home.path()});
        for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
                 {"game_launch", {{"profile_id", "default"}}},
                 {"game_install", {{"profile_id", "default"}, {"verify", false}}}}) {
            auto refused = host.call(cmd, args);
            EXPECT_EQ(refused["value"], json({{"kind", "invalid"}, {"message", refusal}})) << cmd;
        }
        ASSERT_EQ(host.call("data_dir_move", {{"path", target.string()}})["ok"], true);
        EXPECT_EQ(phases_until_end(host).back()["phase"], "done");
        EXPECT_TRUE(host.wait_for([](const json& l) { return l.value("host", "") == "restart"; }, kMoveTimeout));
        EXPECT_EQ(host.finish(), 0);
    }

    std::vector<std::string> carried;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        if (entry.is_symlink() || !entry.is_directory()) carried.push_back(fs::relative(entry.path(), target).string());
    }
    EXPECT_EQ(carried, std::vector<std::string>{"shared/assets/objects/aa/" + hello_sha1});

    HostProcess again({.home = home.path()});
    EXPECT_EQ(again.call("data_dir_info")["value"]["path"], target.string());
    auto mods = again.call("mods_installed", {{"profile_id", "default"}});
    EXPECT_EQ(mods["ok"], true) << mods.dump();
}

// The install recorded the build. The move carries a build that still holds what the record
// says, with its record, so that it runs from the new folder as before; a build changed since its
// record was refused by the launch, and the move must not be a way around that: it stays in the old
// folder, installed.json names it no more, the notice says so, and the next launch installs it
// again (here the service is unreachable, so nothing runs).
TEST_F(DataDirCommands, AMoveCarriesARecordedBuildOnlyWhileItMatchesItsRecord) {
    struct Case {
        const char* label;
        bool changed;  // a file of the build changed after the launch recorded it
    };
    const Case cases[] = {{"the build as its record has it", false}, {"a build file changed since", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir case_home = testing::TempDir::outside_system_temp();
        const testing::PlayedBuild build(case_home.path());
        const fs::path& data = build.data();
        const fs::path into = case_home / "drive/VornClient-data";
        const fs::path dump = case_home / "game.json";
        build.seed(VORN_FAKE_GAME);
        write_file(data / "builds/stable/lib/core.bin", "core");
        build.prove({build.build_dir()});
        build.write_profile("default", "dump=" + dump.string());
        const auto launch = [&](HostProcess& host) {
            fs::remove(dump);
            return build.play(host, "default");
        };
        {
            auto host = build.start();
            auto first = launch(*host);
            ASSERT_EQ(first["ok"], true) << first.dump();
            ASSERT_TRUE(fs::exists(data / "installed-files.json")) << "the build is recorded";
            if (c.changed) {
                write_file(data / "builds/stable/lib/core.bin", "edited");
                EXPECT_EQ(launch(*host)["ok"], false) << "the launch refuses the changed build";
            }
            const json done = testing::PlayedBuild::move(*host, into);
            EXPECT_EQ(done["phase"], "done") << done.dump();
            if (c.changed) {
                EXPECT_EQ(done["left_folder"], data.string());
                EXPECT_EQ(done["left_changed"], json::array({(data / "builds/stable").string()}));
            } else {
                EXPECT_EQ(done["left_folder"], nullptr);
                EXPECT_EQ(done["left_changed"], json::array());
            }
        }
        for (const char* entry : {"installed.json", "installed-files.json", "cache", "shared"}) {
            EXPECT_FALSE(fs::exists(data / entry)) << entry << " stays in the old folder";
        }
        const auto moved_index = json::parse(read_file(into / "installed.json"));
        auto host = build.start();
        const json next = launch(*host);
        if (!c.changed) {
            EXPECT_EQ(next["ok"], true) << next.dump();
            ASSERT_TRUE(fs::exists(dump)) << "the moved build did not run";
            EXPECT_EQ(json::parse(read_file(dump))["cwd"], (into / "builds/stable").string());
            EXPECT_TRUE(fs::exists(into / "installed-files.json")) << "the record moved with the build";
            EXPECT_FALSE(fs::exists(data / "builds")) << "the old build goes once it is carried";
            EXPECT_EQ(host->call("data_dir_notice")["value"], nullptr);
            continue;
        }
        EXPECT_NE(next["ok"], true) << "offline, the build left behind cannot be installed again: " << next.dump();
        EXPECT_FALSE(fs::exists(dump)) << "the changed build ran from the new folder";
        EXPECT_FALSE(fs::exists(into / "builds/stable")) << "the changed build was carried";
        EXPECT_FALSE(moved_index["channels"].contains("stable")) << moved_index.dump();
        EXPECT_EQ(read_file(data / "builds/stable/lib/core.bin"), "edited") << "the build left behind is kept";
        const json notice = host->call("data_dir_notice")["value"];
        EXPECT_EQ(notice["left_folder"], data.string()) << notice.dump();
        EXPECT_EQ(notice["left_changed"], json::array({(data / "builds/stable").string()})) << notice.dump();
    }
}

// A recorded build played offline from a data folder in the application folder, then moved.
class BuildThatPlaysAcrossAMove : public ::testing::Test {
protected:
    testing::TempDir home = testing::TempDir::outside_system_temp();
    testing::PlayedBuild build{home.path()};
    fs::path data = build.data();
    fs::path into = home / "drive/VornClient-data";
    fs::path dump = home / "game.json";

    void SetUp() override {
        build.seed(VORN_FAKE_GAME);
        build.prove({build.build_dir()});
        build.write_profile("keeper", "keep=options/client.txt");
        build.write_profile("calm", "dump=" + dump.string());
    }

    std::unique_ptr<HostProcess> start() { return build.start(); }
    json play(HostProcess& host, const std::string& profile) { return build.play(host, profile); }
    static json move(HostProcess& host, const fs::path& to) { return testing::PlayedBuild::move(host, to); }
};

// What the game keeps beside itself stays the game's across a move: it may write it again from
// the new folder, and no later launch of the build is refused for that.
TEST_F(BuildThatPlaysAcrossAMove, TheGamesOwnFilesStayItsOwn) {
    {
        auto host = start();
        ASSERT_EQ(play(*host, "keeper")["ok"], true);
        const json done = move(*host, into);
        EXPECT_EQ(done["left_changed"], json::array()) << done.dump();
    }
    const fs::path moved = into / "builds/stable";
    auto host = start();
    ASSERT_EQ(play(*host, "keeper")["ok"], true);
    EXPECT_EQ(read_file(moved / "options/client.txt"), "kept by the game\nkept by the game\n");
    const json next = play(*host, "calm");
    EXPECT_EQ(next["ok"], true) << next.dump();
    ASSERT_TRUE(fs::exists(dump)) << "the game did not start";
    EXPECT_EQ(json::parse(read_file(dump))["cwd"], moved.string());
    const json entry = json::parse(read_file(into / "installed-files.json"))["trees"]["builds/stable"]["options/client.txt"];
    EXPECT_EQ(entry.back(), "game") << entry.dump();
}

// A Java's crash file left at the top of the build's folder (its game's end unseen) stops no
// launch, which moves it out first; the move does the same and takes the build along. The file goes
// to the crash reports of the profile that played the build last, or, with none (its player
// deleted, or switched to another channel), to the default profile's.
TEST_F(BuildThatPlaysAcrossAMove, AJavasCrashFileGoesToACrashReportsFolderAndTheBuildMoves) {
    struct Case {
        const char* label;
        std::function<void(const testing::PlayedBuild&)> after_play;
        fs::path reports;  // below the case's home
    };
    const Case cases[] = {
        {"the profile that played the build last", [](const testing::PlayedBuild&) {},
         "data/com.vornclient.launcher/instances/calm/crash-reports"},
        {"its player since deleted",
         [](const testing::PlayedBuild& b) { fs::remove(b.data() / "profiles/calm.json"); },
         "data/.vornclient/crash-reports"},
        {"its player since switched to another channel",
         [](const testing::PlayedBuild& b) {
             json profile = json::parse(read_file(b.data() / "profiles/calm.json"));
             profile["channel"] = "beta";
             write_file(b.data() / "profiles/calm.json", profile.dump());
         },
         "data/.vornclient/crash-reports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir case_home = testing::TempDir::outside_system_temp();
        const testing::PlayedBuild b(case_home.path());
        const fs::path moved_to = case_home / "drive/VornClient-data";
        const fs::path case_dump = case_home / "game.json";
        b.seed(VORN_FAKE_GAME);
        b.prove({b.build_dir()});
        b.write_profile("calm", "dump=" + case_dump.string());
        b.write_profile("other", "dump=" + case_dump.string());
        {
            auto host = b.start();
            ASSERT_EQ(b.play(*host, "calm")["ok"], true);
            c.after_play(b);
            write_file(b.build_dir() / "hs_err_pid4711.log", "# A fatal error has been detected");
            const json done = testing::PlayedBuild::move(*host, moved_to);
            EXPECT_EQ(done["left_folder"], nullptr) << done.dump();
            EXPECT_EQ(done["left_changed"], json::array()) << done.dump();
        }
        EXPECT_EQ(read_file(case_home / c.reports / "hs_err_pid4711.log"), "# A fatal error has been detected")
            << "not in " << c.reports;
        EXPECT_FALSE(fs::exists(moved_to / "builds/stable/hs_err_pid4711.log"));
        EXPECT_TRUE(json::parse(read_file(moved_to / "installed.json"))["channels"].contains("stable"));
        fs::remove(case_dump);
        auto host = b.start();
        const json next = b.play(*host, "other");
        EXPECT_EQ(next["ok"], true) << next.dump();
        ASSERT_TRUE(fs::exists(case_dump)) << "the moved build did not run";
        EXPECT_EQ(json::parse(read_file(case_dump))["cwd"], (moved_to / "builds/stable").string());
    }
}

// A move of a recorded build held at its second file, one file copied, until the launcher's end
// asks the move to stop: the pause point there lets it go. So the end lands mid-copy however fast
// the machine copies. While `hold_undo` exists the end holds the copy, and so its undo, until
// `undo_go` does.
class AMoveCutOffMidCopy : public BuildThatPlaysAcrossAMove {
protected:
    fs::path held = home / "copy.held";
    fs::path go = home / "copy.go";
    fs::path hold_undo = home / "undo.hold";
    fs::path undo_go = home / "undo.go";
    fs::path pause_points = home / "pause-points";
    std::string pointer_before;

    void SetUp() override {
        BuildThatPlaysAcrossAMove::SetUp();
        write_file(build.build_dir() / "lib/core.bin", std::string(100'000, 'c'));
        write_file(data / "cache/news.json", "[]");
        build.prove({build.build_dir()});
        const fs::path count = home / "copies";
        write_file(pause_points, "#!/bin/sh\ncase \"$1\" in\ndata-move-copy)\n"
                            "  n=$(( $(cat '" + count.string() + "' 2>/dev/null || echo 0) + 1 ))\n"
                            "  echo $n > '" + count.string() + "'\n"
                            "  [ $n -eq 2 ] || exit 0\n"
                            "  touch '" + held.string() + "'\n"
                            "  exec timeout 60 sh -c 'until [ -e \"$0\" ]; do sleep 0.02; done' '" + go.string() + "' ;;\n"
                            "data-move-stopping)\n"
                            "  [ -e '" + hold_undo.string() + "' ] && timeout 60 sh -c "
                            "'until [ -e \"$0\" ]; do sleep 0.02; done' '" + undo_go.string() + "'\n"
                            "  touch '" + go.string() + "' ;;\n"
                            "esac\n");
        fs::permissions(pause_points, fs::perms(0700));
    }

    // A host whose move, once asked, waits at its second file.
    std::unique_ptr<HostProcess> start_moving() {
        auto host = build.start({.host_args = {"--pause-points", pause_points.string()}});
        pointer_before = read_file(data / "data_location.json");
        const json reply = host->call("data_dir_move", {{"path", into.string()}});
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        const auto deadline = std::chrono::steady_clock::now() + kMoveTimeout;
        while (!fs::exists(held) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return host;
    }

    // The regular files below `folder`, relative to it.
    static std::vector<std::string> files_in(const fs::path& folder) {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
        }
        std::ranges::sort(files);
        return files;
    }

    // The old folder is the data folder still, and its build plays from it.
    void expect_old_folder_in_use() {
        EXPECT_EQ(read_file(data / "data_location.json"), pointer_before);
        auto host = start();
        EXPECT_EQ(host->call("data_dir_info")["value"]["path"], data.string());
        const json played = play(*host, "calm");
        EXPECT_EQ(played["ok"], true) << played.dump();
        ASSERT_TRUE(fs::exists(dump)) << "the game did not start";
        EXPECT_EQ(json::parse(read_file(dump))["cwd"], build.build_dir().string());
        const json profiles = host->call("profiles_list");
        EXPECT_EQ(profiles["ok"], true) << profiles.dump();
        EXPECT_TRUE(std::ranges::any_of(profiles["value"], [](const json& p) { return p["id"] == "calm"; }))
            << profiles.dump();
        EXPECT_EQ(host->finish(), 0);
    }
};

// The tray's Quit, and the signals a logout or a service manager sends, end the launcher as a
// failed copy ends the move: what it copied goes before the process ends, and the old folder stays
// the data folder.
TEST_F(AMoveCutOffMidCopy, AQuitWhileTheMoveCopiesRemovesTheCopyBeforeTheLauncherEnds) {
    struct Case {
        const char* label;
        std::function<int(HostProcess&)> quit;
    };
    const Case cases[] = {
        {"the tray's Quit",
         [](HostProcess& host) {
             host.send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
             EXPECT_TRUE(host.wait_for([](const json& l) { return l.value("host", "") == "quit"; }, kMoveTimeout));
             return host.finish(kMoveTimeout);
         }},
        {"SIGTERM", [](HostProcess& host) { return host.end_by_signal(SIGTERM, kMoveTimeout); }},
        {"SIGHUP, as at a logout", [](HostProcess& host) { return host.end_by_signal(SIGHUP, kMoveTimeout); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(into);
        fs::remove(held);
        fs::remove(go);
        fs::remove(home / "copies");
        fs::remove(dump);
        auto host = start_moving();
        ASSERT_TRUE(fs::exists(held)) << "the move never reached its second file";
        const auto half = files_in(into);
        ASSERT_EQ(half.size(), 2U) << "one file copied, with the mark of an unfinished copy";
        EXPECT_EQ(half.back(), "vorn-unfinished-move.txt");

        EXPECT_EQ(c.quit(*host), 0);
        EXPECT_TRUE(fs::is_directory(into)) << "the folder the user picked stays";
        EXPECT_TRUE(fs::is_empty(into)) << "the move left " << ::testing::PrintToString(files_in(into));
        expect_old_folder_in_use();
        auto again = start();
        EXPECT_EQ(again->call("data_dir_validate", {{"path", into.string()}})["ok"], true)
            << "nothing stands in the way of another try";
        EXPECT_EQ(again->finish(), 0);
    }
}

// The undo of a cut-off copy takes as long as there is to remove: the window and the tray icon
// are gone before it ends, whichever way the end came.
TEST_F(AMoveCutOffMidCopy, TheWindowAndTheTrayGoBeforeTheUndoEnds) {
    struct Case {
        const char* label;
        std::function<void(HostProcess&)> ask_to_end;
    };
    const Case cases[] = {
        {"the tray's Quit", [](HostProcess& host) { host.send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})"); }},
        {"SIGTERM", [](HostProcess& host) { host.send_signal(SIGTERM); }},
        {"SIGHUP, as at a logout", [](HostProcess& host) { host.send_signal(SIGHUP); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(into);
        for (const fs::path& flag : {held, go, undo_go, home / "copies"}) fs::remove(flag);
        write_file(hold_undo, "");
        auto host = start_moving();
        ASSERT_TRUE(fs::exists(held)) << "the move never reached its second file";

        c.ask_to_end(*host);
        for (const char* gone : {"destroy_window", "remove_tray"}) {
            EXPECT_TRUE(host->wait_for([gone](const json& l) { return l.value("host", "") == gone; }, kMoveTimeout))
                << gone;
        }
        EXPECT_EQ(files_in(into).size(), 2U) << "the undo ended before the window went";
        write_file(undo_go, "");
        EXPECT_EQ(host->finish(kMoveTimeout), 0);
        EXPECT_TRUE(fs::is_empty(into)) << "the move left " << ::testing::PrintToString(files_in(into));
    }
    fs::remove(hold_undo);
    expect_old_folder_in_use();
}

// A launcher killed while it copies (SIGKILL, a crash, the power gone) cannot undo the copy. Picking
// the folder again says what it holds and what to delete, rather than that it holds "builds"; once
// that is gone the move goes through.
TEST_F(AMoveCutOffMidCopy, AKillWhileTheMoveCopiesLeavesAHalfCopyThatSaysWhatItIs) {
    auto host = start_moving();
    ASSERT_TRUE(fs::exists(held)) << "the move never reached its second file";
    EXPECT_EQ(host->end_by_signal(SIGKILL), 128 + SIGKILL);
    write_file(go, "");  // the held pause point, left behind by the killed host, ends
    ASSERT_TRUE(fs::exists(into / "vorn-unfinished-move.txt"));
    ASSERT_TRUE(fs::exists(into / "builds"));
    expect_old_folder_in_use();

    const json refusal = {
        {"kind", "invalid"},
        {"message", "That folder holds an unfinished copy from a data-folder move that was cut off - delete "
                    "\"builds\" and \"vorn-unfinished-move.txt\" from it, then pick it again"}};
    {
        auto again = start();
        EXPECT_EQ(again->call("data_dir_validate", {{"path", into.string()}})["value"], refusal);
        EXPECT_EQ(again->call("data_dir_move", {{"path", into.string()}})["value"], refusal);
        EXPECT_EQ(again->call("data_dir_info")["value"]["moving"], false);
        EXPECT_TRUE(fs::exists(into / "builds")) << "the launcher deletes nothing of the folder for the user";

        fs::remove_all(into / "builds");
        fs::remove(into / "vorn-unfinished-move.txt");
        EXPECT_EQ(move(*again, into)["phase"], "done");
    }
    EXPECT_FALSE(fs::exists(into / "vorn-unfinished-move.txt"));
    auto moved = start();
    EXPECT_EQ(moved->call("data_dir_info")["value"]["path"], into.string());
}

TEST_F(DataDirCommands, AMoveThatFailsHalfWayChangesNothingAndMayBeTriedAgain) {
    // Something in the cache that cannot be copied, even by root: a named pipe.
    ASSERT_EQ(::mkfifo((app / "cache/pipe").c_str(), 0600), 0);
    HostProcess host({.home = home.path()});

    ASSERT_EQ(host.call("data_dir_move", {{"path", target.string()}})["ok"], true);
    auto phases = phases_until_end(host);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back()["phase"], "failed");
    EXPECT_TRUE(phases.back()["error"].get<std::string>().starts_with("File error: ")) << phases.back().dump();
    EXPECT_EQ(phases.back()["done_bytes"], 0);

    EXPECT_TRUE(fs::is_directory(target));
    for (const char* entry : {"builds", "shared", "cache", "installed.json"}) {
        EXPECT_FALSE(fs::exists(target / entry)) << entry;
        EXPECT_TRUE(fs::exists(app / entry)) << entry;
    }
    EXPECT_EQ(json::parse(read_file(app / "data_location.json")), json({{"path", app.string()}}));
    EXPECT_EQ(json::parse(read_file(app / "installed.json"))["channels"]["stable"]["dir"],
              (app / "builds/stable").string());
    EXPECT_EQ(host.call("data_dir_info")["value"]["moving"], false);

    fs::remove(app / "cache/pipe");
    ASSERT_EQ(host.call("data_dir_move", {{"path", target.string()}})["ok"], true);
    EXPECT_EQ(phases_until_end(host).back()["phase"], "done");
    EXPECT_EQ(json::parse(read_file(app / "data_location.json")), json({{"path", target.string()}}));
}

}  // namespace
}  // namespace vorn
