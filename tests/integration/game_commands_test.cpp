#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "api/mock/mock_mods.h"
#include "launch/game_leavings.h"
#include "launch/game_lines.h"
#include "support/folder_processes.h"
#include "support/host_process.h"
#include "support/install_records.h"
#include "support/played_build.h"
#include "support/process_limits.h"
#include "support/release_signer.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::everyone_may_write;
using testing::HostProcess;
using testing::read_file;
using testing::write_file;

constexpr auto kGameTimeout = std::chrono::seconds(30);
constexpr const char* kAccountUuid = testing::kPlayerUuid;
constexpr const char* kToken = testing::kPlayerToken;
// The variable a test's games carry so that the test finds all of them, wherever they went.
constexpr const char* kCarriedName = "VORN_TEST_GAME_OF";

bool is_event(const json& line, const char* name) { return line.value("event", "") == name; }

// Every "game://state" carries these, in this order; only a Java's crash log left behind adds one.
const std::vector<std::string> kStateKeys = {"instance_id", "profile_id", "state", "exit_code", "crash_report"};

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The keys of an instance's "game://state" payloads in the order the host wrote them, one list per
// event so far: a parsed line forgets the order.
std::vector<std::vector<std::string>> state_keys_as_written(const HostProcess& host, const std::string& instance) {
    std::vector<std::vector<std::string>> events;
    for (const std::string& raw : host.raw_lines()) {
        const auto line = nlohmann::ordered_json::parse(raw, nullptr, false);
        if (!line.is_object() || line.value("event", "") != "game://state" || !line.contains("payload")) continue;
        if (line["payload"].value("instance_id", "") == instance) events.push_back(keys_of(line["payload"]));
    }
    return events;
}

// A launcher in real mode with one installed build whose program is the fake game client, one
// Minecraft account with a cached token, and profiles written as files.
class GameLaunch : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::PlayedBuild build{home.path()};
    fs::path app = build.data();
    fs::path build_dir = build.build_dir();
    fs::path resources = app / "shared/versions/1.21.4/resources";
    std::unique_ptr<HostProcess> host;
    // What the credential store holds under the account's token entry when the host starts;
    // none leaves the entry out.
    std::optional<std::string> cached_token = testing::PlayedBuild::cached_token_text(kToken);

    void SetUp() override { build.seed(VORN_FAKE_GAME, json::object(), shape()); }

    // The form of the build's program.
    virtual testing::GameShape shape() const { return testing::GameShape::Compiled; }

    // The launcher rightly lets a game outlive it, so the games this test started from its folder
    // (and what they started in turn) end here, whatever the test's outcome.
    void TearDown() override {
        host.reset();
        EXPECT_EQ(testing::end_processes_running_from(home.path()), std::vector<pid_t>{}) << "games left running";
    }

    void write_installed(const json& extra) { build.write_installed(extra); }

    void write_profile(const std::string& id, const std::string& steps, const json& extra = json::object()) {
        build.write_profile(id, steps, extra);
    }

    // The trees a launch runs from, as the test's install leaves them.
    std::vector<fs::path> install_trees() const {
        return {build_dir, app / "shared/runtimes/java-runtime-delta", app / "shared/servers/1.21.4"};
    }

    // What Verify files does for the launch: the install's trees proven and recorded as they are.
    void prove_install() { build.prove(install_trees()); }

    // The launch's refusal of a build that nothing vouches for until its hashes are checked.
    std::string owes_proof(const fs::path& program, const fs::path& tree) const {
        return "The launcher won't run " + program.string() + ": " + tree.string() +
               " has no record of its files yet (installed by an earlier launcher, or its record is gone) - connect "
               "to the internet, then press Play or use Verify files on this profile (both need the internet), so "
               "that the launcher can check it by its hashes";
    }

    // The first start finds the install as the test made it, proven.
    HostProcess& start(std::map<std::string, std::string> env = {}, std::vector<std::string> host_args = {}) {
        if (!fs::exists(app / "installed-files.json")) prove_install();
        // Unless a test serves it, the service is unreachable at once: the install then plays the
        // build already in place.
        host = build.start({.env = std::move(env), .host_args = std::move(host_args), .cached_token = cached_token});
        return *host;
    }

    std::string launch(const std::string& profile_id) {
        auto reply = host->call("game_launch", {{"profile_id", profile_id}});
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply["value"].is_string() ? reply["value"].get<std::string>() : std::string();
    }

    json end_of(const std::string& instance) { return testing::PlayedBuild::end_of(*host, instance); }

    void wait_until_none_running() { build.wait_until_settled(*host); }

    // Quits the launcher from its tray while a game runs and starts it again; what the new start
    // lists once it lists one running game.
    json quit_and_start_again_with_a_game_running() {
        host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
        EXPECT_EQ(host->finish(), 0);
        start();
        json running;
        EXPECT_TRUE(eventually([&] {
            running = host->call("games_running")["value"];
            return running.size() == 1;
        })) << running.dump();
        return running;
    }

    // What every process of a game from `write_carried_profile` carries in its environment, whatever
    // it runs and wherever it has gone since: the test's own mark, not the launcher's.
    std::string carried() const { return std::string(kCarriedName) + "=" + home.path().string(); }

    // A profile whose game carries `carried()`, with `env`'s variables besides its steps.
    void write_carried_profile(const std::string& id, const std::string& steps, json env = json::object()) {
        env["FAKE_GAME_STEPS"] = steps;
        env[kCarriedName] = home.path().string();
        write_profile(id, steps, {{"env", env}});
    }

    // Whether the end of the instance has reached the page yet. A call's reply comes after every
    // line the host wrote before it, so the lines seen then are all there are.
    bool end_told(const std::string& instance) {
        host->call("games_running");
        return std::ranges::any_of(host->lines(), [&](const json& l) {
            return is_event(l, "game://state") && l["payload"]["instance_id"] == instance &&
                   l["payload"]["state"] != "running";
        });
    }

    // Another profile of the build plays to its end: nothing the last game left refuses the build.
    void expect_a_play_of_the_build_runs() {
        write_profile("again", "exit=0");
        const json reply = host->call("game_launch", {{"profile_id", "again"}});
        EXPECT_EQ(reply["ok"], true) << "the next Play of the build was refused: " << reply.dump();
        if (reply["ok"] != true) return;
        EXPECT_EQ(end_of(reply["value"].get<std::string>())["state"], "exited");
        wait_until_none_running();
    }

    // Polls `done` until it holds or the game's patience runs out.
    static bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kGameTimeout;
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

    // The game's state `state` of the next instance that reaches it; none in the game's time.
    std::optional<json> next_state(const std::string& state) {
        return host->wait_for(
            [&](const json& l) { return is_event(l, "game://state") && l["payload"]["state"] == state; }, kGameTimeout);
    }

    // Every line of the instance's "game://log" events seen so far, in order.
    std::vector<json> log_lines(const std::string& instance) const {
        std::vector<json> lines;
        for (const auto& l : host->lines()) {
            if (!is_event(l, "game://log") || l["payload"]["instance_id"] != instance) continue;
            for (const auto& line : l["payload"]["lines"]) lines.push_back(line);
        }
        return lines;
    }
};

// The same launcher with the build's program in each form a client takes: the client itself, or a
// start script that runs it as a child. Either way the client runs its Java as a child of its own.
class GameLaunchEveryShape : public GameLaunch, public ::testing::WithParamInterface<testing::GameShape> {
protected:
    testing::GameShape shape() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(, GameLaunchEveryShape,
                         ::testing::Values(testing::GameShape::Compiled, testing::GameShape::StartScript),
                         [](const auto& info) { return testing::shape_name(info.param); });

TEST_P(GameLaunchEveryShape, TheGameGetsItsCommandLineFolderAndEnvironment) {
    const fs::path dump = home / "dump.json";
    write_profile("p1", "dump=" + dump.string(),
                  {{"fullscreen", true}, {"quick_join", "mc.example.net"}, {"extra_args", "--demo \"a b\""},
                   {"memory_mb", 2048}, {"build_variant", "modded"}});
    write_file(app / "profiles/p1.json", [&] {
        json p = json::parse(read_file(app / "profiles/p1.json"));
        p["env"]["VORN_UI"] = "vanilla";
        p["env"]["VORN_GAME_MARK"] = "the profile's";
        return p.dump();
    }());
    const fs::path java = app / "shared/runtimes/java-runtime-delta/bin/java";
    write_file(java, "a Java runtime");
    write_installed({{"java", java.string()}, {"server_jar", (app / "shared/servers/1.21.4/server.jar").string()}});
    start({{"VORN_HANDOFF_CODE", "stale"}, {"VORN_JAVA", "/stale/java"}, {"VORN_SERVER_JAR", "/stale.jar"},
           {"VORN_NO_MODS", "inherited"}, {"vorn_ui", "lower-case stays apart"}});

    const std::string instance = launch("p1");
    EXPECT_EQ(instance.size(), 10u);
    EXPECT_EQ(instance.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(end_of(instance)["state"], "exited");

    const json seen = json::parse(read_file(dump));
    const fs::path game_dir = app / "instances/p1";
    const std::vector<std::string> expected = {
        "--username", "Steve", "--uuid", kAccountUuid, "--accessToken", kToken, "--version", "1.21.4",
        "--gameDir", game_dir.string(), "--assetsDir", (app / "shared/assets").string(), "--assetIndex", "19",
        "--width", "1280", "--height", "720", "--versionType", "vorn-stable", "--fullscreen",
        "--quickPlayMultiplayer", "mc.example.net", "--demo", "a b"};
    EXPECT_EQ(seen["argv"].get<std::vector<std::string>>(), expected);
    EXPECT_EQ(seen["cwd"], build_dir.string());
    const json& env = seen["env"];
    EXPECT_EQ(env["VORN_LAUNCHER"], "0.1.19");
    EXPECT_EQ(env["VORN_VANILLA_RESOURCES"], resources.string());
    EXPECT_EQ(env["VORN_MAX_MEMORY_MB"], "2048");
    EXPECT_EQ(env["VORN_UI"], "vanilla") << "the profile's own entry wins";
    EXPECT_EQ(env["vorn_ui"], "lower-case stays apart");
    EXPECT_EQ(env["VORN_NO_MODS"], "inherited") << "a modded profile leaves the inherited value alone";
    EXPECT_EQ(env["VORN_JAVA"], java.string());
    EXPECT_FALSE(env.contains("VORN_SERVER_JAR")) << "the recorded jar does not exist";
    EXPECT_FALSE(env.contains("VORN_HANDOFF_CODE")) << "nobody is signed in";
    EXPECT_TRUE(env.contains("VORN_API_BASE"));
    // The launcher's mark, which tells the game's processes, is the game's own whatever the profile says.
    const std::string mark = env["VORN_GAME_MARK"];
    EXPECT_EQ(mark.size(), 32u);
    EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), std::string::npos) << mark;
    // The launcher's opener comes first on the game's PATH, the user's alone; the PATH it had follows.
    const fs::path opener = app / "desktop-opener/xdg-open";
    EXPECT_EQ(env["PATH"], opener.parent_path().string() + ":" + std::getenv("PATH"));
    EXPECT_EQ(testing::mode_of(opener.parent_path()), 0700u);
    EXPECT_EQ(testing::mode_of(opener), 0700u);

    // The profile was marked played and the game is gone from the table.
    EXPECT_TRUE(json::parse(read_file(app / "profiles/p1.json"))["last_played"].is_number());
    EXPECT_EQ(host->call("games_running")["value"], json::array());
    EXPECT_EQ(host->call("game_log", {{"instance_id", instance}})["value"], json::array());
}

TEST_F(GameLaunch, AServerGivenWithTheLaunchIsJoinedByThatStartOnly) {
    const fs::path dump = home / "dump.json";
    write_profile("p1", "dump=" + dump.string());
    start();
    const auto joined_server = [&] {
        const auto argv = json::parse(read_file(dump))["argv"].get<std::vector<std::string>>();
        const auto flag = std::ranges::find(argv, "--quickPlayMultiplayer");
        return flag == argv.end() ? std::string() : *std::next(flag);
    };

    auto reply = host->call("game_launch", {{"profile_id", "p1"}, {"server", " play.example.net "}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(end_of(reply["value"].get<std::string>())["state"], "exited");
    EXPECT_EQ(joined_server(), "play.example.net");
    EXPECT_TRUE(json::parse(read_file(app / "profiles/p1.json")).value("quick_join", json()).is_null())
        << "the stored profile never holds the server";

    wait_until_none_running();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    EXPECT_EQ(joined_server(), "") << "a later start without a server joins none";
}

// The user's own addresses, saved in the profile or given with the launch, reach the game as the
// user wrote them (trimmed): an international host name or a bare IPv6 address is a server too.
TEST_F(GameLaunch, TheUsersOwnServerReachesTheGameAsWritten) {
    struct Case {
        const char* label;
        std::optional<std::string> quick_join;
        std::optional<std::string> server;
        std::optional<std::string> joined;
    };
    const Case cases[] = {
        {"a saved host name", "mc.example.net", std::nullopt, "mc.example.net"},
        {"a saved international name", "mc.b\u00fccher.example", std::nullopt, "mc.b\u00fccher.example"},
        {"a saved international name with a port", "mc.b\u00fccher.example:25565", std::nullopt,
         "mc.b\u00fccher.example:25565"},
        {"a saved bare IPv6 address", "2001:db8::1", std::nullopt, "2001:db8::1"},
        {"an international name given", "saved.example.net", "mc.b\u00fccher.example", "mc.b\u00fccher.example"},
        {"a bare IPv6 address given", "saved.example.net", "2001:db8::1", "2001:db8::1"},
        {"an IPv6 address in brackets given", "saved.example.net", "[2001:db8::1]:25565", "[2001:db8::1]:25565"},
        {"a given server is trimmed", "saved.example.net", "  other.example.net  ", "other.example.net"},
        {"a blank server leaves the saved one", "saved.example.net", "   ", "saved.example.net"},
        {"nothing saved, nothing given", std::nullopt, std::nullopt, std::nullopt},
    };
    const fs::path dump = home / "dump.json";
    write_profile("p1", "dump=" + dump.string());
    start();
    for (const auto& c : cases) {
        json extra = json::object();
        if (c.quick_join) extra["quick_join"] = *c.quick_join;
        write_profile("p1", "dump=" + dump.string(), extra);
        fs::remove(dump);
        json args = {{"profile_id", "p1"}};
        if (c.server) args["server"] = *c.server;
        auto reply = host->call("game_launch", args);
        ASSERT_EQ(reply["ok"], true) << c.label << ": " << reply.dump();
        EXPECT_EQ(end_of(reply["value"].get<std::string>())["state"], "exited") << c.label;
        wait_until_none_running();

        const auto argv = json::parse(read_file(dump))["argv"].get<std::vector<std::string>>();
        const auto flag = std::ranges::find(argv, "--quickPlayMultiplayer");
        const auto joined = flag == argv.end() ? std::nullopt : std::optional<std::string>(*std::next(flag));
        EXPECT_EQ(joined, c.joined) << c.label;
    }
}

TEST_F(GameLaunch, OutputArrivesAsCleanRedactedLinesBeforeTheEnd) {
    write_profile("p1", "out=plain;out=  crlf kept inside\\rx  \\r\\r;out=;hex=6f6bff0a;token;err=to err;"
                        "hex=6e6f206c696e6520666565;exit=3");
    start();
    const std::string instance = launch("p1");
    const json end = end_of(instance);
    EXPECT_EQ(end, json({{"instance_id", instance}, {"profile_id", "p1"}, {"state", "crashed"}, {"exit_code", 3},
                         {"crash_report", nullptr}}));

    std::vector<json> out;
    std::vector<json> err;
    for (const auto& line : log_lines(instance)) (line["stream"] == "err" ? err : out).push_back(line);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front()["stream"], "launcher");
    EXPECT_EQ(out.front()["text"], "Launching " + (build_dir / "vornclient").string() + " (stable 1.2.0)");
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < out.size(); ++i) texts.push_back(out[i]["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"plain", "  crlf kept inside\rx  ", "", "ok\xEF\xBF\xBD",
                                               "token: <redacted> and <redacted>", "no line fee"}));
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0]["text"], "to err");

    // Every log event of the instance comes before its end.
    const auto lines = host->lines();
    std::size_t last_log = 0;
    std::size_t end_at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_event(lines[i], "game://log")) last_log = i;
        if (is_event(lines[i], "game://state") && lines[i]["payload"]["state"] == "crashed") end_at = i;
    }
    EXPECT_LT(last_log, end_at);
    for (const auto& raw : host->raw_lines()) EXPECT_EQ(raw.find(kToken), std::string::npos) << raw;
}

TEST_F(GameLaunch, ManyLinesComeInBatchesInOrderAndTheBufferKeepsTheLaunchLineAndTheNewest) {
    write_profile("p1", "lines=6000;sleep");
    start();
    const std::string instance = launch("p1");
    ASSERT_TRUE(host->wait_for(
        [&](const json&) {
            auto lines = log_lines(instance);
            return !lines.empty() && lines.back()["text"] == "line 5999";
        },
        kGameTimeout));
    const auto lines = log_lines(instance);
    ASSERT_EQ(lines.size(), 6001u);
    for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i]["text"], "line " + std::to_string(i - 1));
    for (const auto& l : host->lines()) {
        if (is_event(l, "game://log")) {
            EXPECT_LE(l["payload"]["lines"].size(), 400u);
        }
    }
    const json buffered = host->call("game_log", {{"instance_id", instance}})["value"];
    ASSERT_EQ(buffered.size(), 5000u);
    // A page that reads the buffer now still sees what was started, then the newest lines.
    EXPECT_EQ(buffered.front(), lines.front()) << "the launch's own line went";
    EXPECT_TRUE(buffered.front()["text"].get<std::string>().starts_with("Launching ")) << buffered.front();
    EXPECT_EQ(buffered[1]["text"], "line 1001");
    EXPECT_EQ(buffered.back()["text"], "line 5999");
    // Numbered from the launcher's own first line on, as the events numbered them.
    EXPECT_EQ(buffered.front()["seq"], 0);
    EXPECT_EQ(buffered[1]["seq"], 1002);
    EXPECT_EQ(buffered.back()["seq"], 6000);

    const json running = host->call("games_running")["value"];
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["instance_id"], instance);
    EXPECT_EQ(running[0]["profile_name"], "Profile p1");
    EXPECT_TRUE(running[0]["pid"].is_number());

    EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["value"], nullptr);
    // A second kill does nothing while the game is still ending; once it has been reaped (which can
    // come first on a quick machine) the game is simply no longer running.
    const json second = host->call("game_kill", {{"instance_id", instance}})["value"];
    if (!second.is_null()) {
        EXPECT_EQ(second, json({{"kind", "not_found"}, {"message", "That game is not running"}}));
    }
    const json end = end_of(instance);
    EXPECT_EQ(end["state"], "killed");
    EXPECT_EQ(end["crash_report"], nullptr);
    std::size_t ends = 0;
    for (const auto& l : host->lines()) ends += is_event(l, "game://state") && l["payload"]["state"] != "running";
    EXPECT_EQ(ends, 1u);
    auto gone = host->call("game_kill", {{"instance_id", instance}});
    EXPECT_EQ(gone["value"], json({{"kind", "not_found"}, {"message", "That game is not running"}}));
}

TEST_F(GameLaunch, TheEndIsReportedWhileAGrandchildHoldsTheOutput) {
    write_profile("p1", "out=before;grandchild;exit=0");
    start();
    const std::string instance = launch("p1");
    EXPECT_EQ(end_of(instance)["state"], "exited");
    const auto lines = log_lines(instance);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["text"], "before");
}

TEST_F(GameLaunch, ACrashNamesTheNewestReportWrittenSinceTheLaunch) {
    write_profile("p1", "report=old.txt@-3600;report=new-a.txt@1;report=new-b.txt@5;exit=1");
    fs::create_directories(app / "instances/p1/crash-reports/folder-is-never-chosen");
    write_profile("p2", "report=after.txt@2;exit=0");
    start();
    const json crashed = end_of(launch("p1"));
    EXPECT_EQ(crashed["state"], "crashed");
    EXPECT_EQ(crashed["exit_code"], 1);
    EXPECT_EQ(crashed["crash_report"], (app / "instances/p1/crash-reports/new-b.txt").string());
    const json exited = end_of(launch("p2"));
    EXPECT_EQ(exited["state"], "exited");
    EXPECT_EQ(exited["crash_report"], nullptr) << "a clean exit names no report";

    auto text = host->call("crash_report_read", {{"path", crashed["crash_report"]}});
    EXPECT_EQ(text["value"], "report new-b.txt\n");
}

// A Java that crashes leaves its crash log in its working folder, the build's: it is the user's,
// not the install's. The game's end moves it to the profile's crash reports, says so in the
// console and offers it when the game wrote no report of its own; the next launch runs.
TEST_P(GameLaunchEveryShape, ACrashedJavasLogGoesToTheCrashReportsAndStopsNoLaterLaunch) {
    const fs::path dump = home / "dump.json";
    write_profile("crashy", "jvmcrash");
    write_profile("reporting", "report=own.txt@1;jvmcrash");
    write_profile("calm", "dump=" + dump.string());
    start();
    const fs::path reports = app / "instances/crashy/crash-reports";

    const std::string instance = launch("crashy");
    const json crashed = end_of(instance);
    EXPECT_EQ(crashed["state"], "crashed");
    EXPECT_EQ(crashed["exit_code"], 134);
    ASSERT_TRUE(crashed["crash_report"].is_string()) << crashed.dump();
    const fs::path log = crashed["crash_report"].get<std::string>();
    EXPECT_EQ(log.parent_path(), reports);
    EXPECT_TRUE(log.filename().string().starts_with("hs_err_pid")) << log;
    EXPECT_FALSE(fs::exists(build_dir / log.filename())) << "the crash log stayed in the build's folder";
    EXPECT_TRUE(read_file(log).starts_with("# A fatal error has been detected by the Java Runtime Environment\n"));
    const auto lines = log_lines(instance);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), json({{"stream", "launcher"},
                                  {"text", "The game's Java left " + log.filename().string() + " in " +
                                               build_dir.string() + "; it is moved to " + log.string()},
                                  {"seq", lines.size() - 1}}));
    wait_until_none_running();

    // Offline, the build in place is played, and nothing refuses it.
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");
    EXPECT_TRUE(fs::exists(dump)) << "the game did not start";
    wait_until_none_running();

    // The game's own report comes first; the Java's log still leaves the build's folder.
    const json reported = end_of(launch("reporting"));
    EXPECT_EQ(reported["crash_report"], (app / "instances/reporting/crash-reports/own.txt").string());
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(app / "instances/reporting/crash-reports")) {
        kept.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::ranges::count_if(kept, [](const std::string& n) { return n.starts_with("hs_err_pid"); }), 1);
    for (const auto& entry : fs::directory_iterator(build_dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("hs_err")) << entry.path();
    }
}

// A Java's crash log holds its whole command line twice, the game's token among it. It lands in the
// profile's crash reports the user's alone to read and with the token redacted, whether it was
// renamed there or copied from another file system; the page is handed that same text.
TEST_F(GameLaunch, AJavasCrashLogLandsTheUsersAloneWithTheTokenRedactedByRenameAndByCopy) {
    std::optional<testing::TempDir> other_file_system;
    struct stat here {}, there {};
    if (::stat("/dev/shm", &there) == 0 && ::stat(home.path().c_str(), &here) == 0 && here.st_dev != there.st_dev) {
        other_file_system.emplace(fs::path("/dev/shm"));
    }
    struct Case {
        const char* label;
        std::string profile;
        fs::path reports;
    };
    std::vector<Case> cases = {{"renamed within one file system", "renamed", app / "instances/renamed/crash-reports"}};
    write_profile("renamed", "jvmcrash");
    if (other_file_system) {
        const fs::path game_dir = *other_file_system / "game";
        write_profile("copied", "jvmcrash", {{"game_dir", game_dir.string()}});
        cases.push_back({"copied from another file system", "copied", game_dir / "crash-reports"});
    } else {
        std::cout << "/dev/shm is not another file system here: the copy is not tried\n";
    }
    start();

    for (const Case& c : cases) {
        const std::string instance = launch(c.profile);
        const json crashed = end_of(instance);
        ASSERT_TRUE(crashed["crash_report"].is_string()) << c.label << ": " << crashed.dump();
        const fs::path log = crashed["crash_report"].get<std::string>();
        EXPECT_EQ(log.parent_path(), c.reports) << c.label;
        struct stat st {};
        ASSERT_EQ(::stat(log.c_str(), &st), 0) << c.label;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.label;

        const std::string text = read_file(log);
        EXPECT_EQ(text.find(kToken), std::string::npos) << c.label << ": the token is in the log:\n" << text;
        std::istringstream lines(text);
        std::vector<std::string> command_lines;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Command Line: ") || line.starts_with("java_command: ")) command_lines.push_back(line);
        }
        ASSERT_EQ(command_lines.size(), 2u) << c.label << ": the log lost its command lines:\n" << text;
        for (const std::string& line : command_lines) {
            EXPECT_NE(line.find("--username Steve --uuid " + std::string(kAccountUuid) + " --accessToken <redacted> "),
                      std::string::npos)
                << c.label << ": " << line;
        }
        EXPECT_EQ(host->call("crash_report_read", {{"path", log.string()}})["value"], text)
            << c.label << ": the page is handed other text than the file holds";
        EXPECT_EQ(log_lines(instance).back()["text"], "The game's Java left " + log.filename().string() + " in " +
                                                          build_dir.string() + "; it is moved to " + log.string())
            << c.label;
        wait_until_none_running();
    }
}

// Two profiles play one build. The one that ends first takes no Java file of the other, which
// is still writing its crash log, whether that Java is the other game or the Java it runs as its
// child; that game's own end takes its log whole into its own profile's crash reports and names it
// in its crash dialog.
TEST_P(GameLaunchEveryShape, EachEndTakesOnlyItsOwnJavasFilesFromASharedBuild) {
    struct Case {
        const char* label;
        std::string steps;  // the writing game's, with GO for the word to go on
        std::optional<int> exit_code;
    };
    const Case cases[] = {
        {"the game's own Java", "jvmbegin;wait=GO;jvmcrash", 134},
        {"the Java the game runs as its child", "java=jvmbegin,wait=GO,jvmcrash;exit=1", 1},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string profile = c.exit_code == 1 ? "writing-child" : "writing";
        const fs::path go = home / (profile + "-go");
        const fs::path brief_go = home / (profile + "-brief-go");
        write_profile(profile, std::regex_replace(c.steps, std::regex("GO"), go.string()));
        write_profile("brief", "wait=" + brief_go.string() + ";exit=0");
        const std::string writing = launch(profile);
        fs::path log;
        ASSERT_TRUE(eventually([&] {
            for (const auto& entry : fs::directory_iterator(build_dir)) {
                if (entry.path().filename().string().starts_with("hs_err_pid")) log = entry.path();
            }
            return !log.empty();
        }));
        const std::string brief = launch("brief");
        write_file(brief_go, "");
        EXPECT_EQ(end_of(brief)["state"], "exited");
        EXPECT_FALSE(fs::exists(app / "instances/brief/crash-reports")) << "the other game's log went to this profile";
        ASSERT_TRUE(fs::exists(log)) << "the log was taken while its Java still wrote it";
        for (const json& line : log_lines(brief)) {
            EXPECT_EQ(line["text"].get<std::string>().find("hs_err_pid"), std::string::npos) << line.dump();
        }

        write_file(go, "");
        const json crashed = end_of(writing);
        EXPECT_EQ(crashed["state"], "crashed");
        EXPECT_EQ(crashed["exit_code"], *c.exit_code);
        const fs::path moved = app / "instances" / profile / "crash-reports" / log.filename();
        EXPECT_EQ(crashed["crash_report"], moved.string()) << crashed.dump();
        const std::string text = read_file(moved);
        EXPECT_NE(text.find("Command Line: "), std::string::npos) << text;
        EXPECT_NE(text.find("java_command: "), std::string::npos) << "the log was cut short:\n" << text;
        EXPECT_EQ(text.find(kToken), std::string::npos) << text;
        EXPECT_EQ(fs::status(moved).permissions(), fs::perms(0600));
        EXPECT_FALSE(fs::exists(log));
        wait_until_none_running();
    }
}

// The Java the game runs as its child crashes, with a number of its own in its log's name: the
// game's end takes that log as its crash report, private and redacted, whether this launcher saw
// the end or the next start settles an end no launcher saw; nothing of it stays in the build.
TEST_P(GameLaunchEveryShape, TheCrashLogOfTheJavaTheGameRunsIsTakenAtTheGamesEnd) {
    const fs::path go = home / "go";
    write_profile("watched", "java=jvmcrash;exit=1");
    write_profile("unseen", "wait=" + go.string() + ";java=jvmcrash;exit=1");
    const auto java_logs_in_build = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(build_dir)) {
            if (is_jvm_leaving(entry.path().filename().string())) names.push_back(entry.path().filename().string());
        }
        return names;
    };
    const auto only_log_in = [&](const fs::path& reports) -> fs::path {
        std::vector<fs::path> logs;
        if (fs::is_directory(reports)) {
            for (const auto& entry : fs::directory_iterator(reports)) logs.push_back(entry.path());
        }
        EXPECT_EQ(logs.size(), 1u) << reports;
        return logs.empty() ? fs::path() : logs.front();
    };
    const auto private_and_redacted = [&](const fs::path& log) {
        EXPECT_TRUE(log.filename().string().starts_with("hs_err_pid")) << log;
        EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600)) << log;
        const std::string text = read_file(log);
        EXPECT_NE(text.find("java_command: "), std::string::npos) << text;
        EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    };
    start();

    const std::string instance = launch("watched");
    const json crashed = end_of(instance);
    EXPECT_EQ(crashed["state"], "crashed");
    EXPECT_EQ(crashed["exit_code"], 1);
    const fs::path log = only_log_in(app / "instances/watched/crash-reports");
    EXPECT_EQ(crashed["crash_report"], log.string()) << crashed.dump();
    EXPECT_FALSE(crashed.contains("crash_log_left")) << crashed.dump();
    private_and_redacted(log);
    EXPECT_EQ(log_lines(instance).back()["text"], "The game's Java left " + log.filename().string() + " in " +
                                                      build_dir.string() + "; it is moved to " + log.string());
    EXPECT_EQ(java_logs_in_build(), std::vector<std::string>{});
    wait_until_none_running();

    // Quit while the game runs; its Java crashes with no launcher running; the next start settles it.
    launch("unseen");
    ASSERT_TRUE(eventually([&] { return fs::exists(app / "games_in_play.json"); }));
    host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
    EXPECT_EQ(host->finish(), 0);
    host.reset();
    write_file(go, "");
    // A start script's client may not have started yet when the word is given: the Java's log
    // says it ran.
    ASSERT_TRUE(eventually([&] {
        return java_logs_in_build().size() == 1 && testing::processes_running_from(home.path()).empty();
    })) << "the Java did not crash";
    // The token is in the credential store before the start settles the end, as on the user's desktop.
    const fs::path credentials = home / "credentials.json";
    write_file(credentials, json{{std::string("mc-token:") + kAccountUuid, *cached_token}}.dump());
    fs::permissions(credentials, fs::perms(0600));
    start({}, {"--credentials", credentials.string()});
    ASSERT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the end was not settled";
    // No launcher saw that Java run, so nothing tells it was the game's: its log is nobody's to read
    // from the start on, and no crash report of the game's; the next Play of the build moves it.
    const auto logs = java_logs_in_build();
    ASSERT_EQ(logs.size(), 1u);
    private_and_redacted(build_dir / logs.front());
    EXPECT_FALSE(fs::exists(app / "instances/unseen/crash-reports"));
    write_profile("later", "exit=0");
    EXPECT_EQ(end_of(launch("later"))["state"], "exited");
    private_and_redacted(only_log_in(app / "instances/later/crash-reports"));
    EXPECT_EQ(java_logs_in_build(), std::vector<std::string>{});
}

// A game is its start script, the client the script runs and the server the client runs. When the
// client ends, crashed or killed from outside, its server is asked to end (it saves) before the end
// is told, so nothing of the game runs on unseen, and what the server wrote in the build's folder
// until then is the game's own: the next Play runs.
TEST_P(GameLaunchEveryShape, WhenTheClientEndsTheServerItRanEndsBeforeTheEndIsTold) {
    struct Case {
        const char* label;
        const char* client_ends;  // steps after the server started
        bool killed_from_outside;
    };
    const Case cases[] = {
        {"the client's Java crashes", "wait=GO;jvmcrash", false},
        {"the client is killed", "sleep", true},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path server_pid = home / "server.pid";
        const fs::path client_pid = home / "client.pid";
        const fs::path go = home / "go";
        fs::remove(server_pid);
        fs::remove(client_pid);
        fs::remove(go);
        fs::remove(build_dir / "served.log");
        write_profile("survival", "server=pid=" + server_pid.string() + "+serve=served.log;pid=" + client_pid.string() +
                                      ";" + std::regex_replace(c.client_ends, std::regex("GO"), go.string()));
        const std::string instance = launch("survival");
        ASSERT_TRUE(eventually([&] {
            return fs::exists(server_pid) && fs::exists(client_pid) && fs::exists(build_dir / "served.log");
        }));
        const pid_t server = std::stoi(read_file(server_pid));
        if (c.killed_from_outside) {
            ::kill(std::stoi(read_file(client_pid)), SIGKILL);
        } else {
            write_file(go, "");
        }
        const json ended = end_of(instance);
        EXPECT_EQ(ended["state"], "crashed") << ended.dump();
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server runs on after the end";
        const std::string served = read_file(build_dir / "served.log");
        EXPECT_TRUE(served.ends_with("saved\n")) << "the server was not asked to end first:\n" << served.substr(0, 200);
        wait_until_none_running();
        write_profile("again", "exit=0");
        EXPECT_EQ(end_of(launch("again"))["state"], "exited");
        wait_until_none_running();
    }
}

// The launcher is quit while the game runs; its client's Java crashes with no launcher running and
// its server plays on. The next start shows the game as running until what is left of it has ended
// (asked first, so the server saves), then takes the client's log into the profile's crash reports.
TEST_P(GameLaunchEveryShape, WhatTheClientRanEndsAtTheNextStartWhenItCrashedWhileNoLauncherRan) {
    const fs::path server_pid = home / "server.pid";
    const fs::path go = home / "go";
    write_profile("survival", "server=pid=" + server_pid.string() + "+serve=served.log;wait=" + go.string() + ";jvmcrash");
    start();
    launch("survival");
    ASSERT_TRUE(eventually([&] { return fs::exists(server_pid); }));
    const pid_t server = std::stoi(read_file(server_pid));
    // The launcher looks its games over every few seconds: the server is known before the quit.
    ASSERT_TRUE(eventually([&] {
        const std::string kept = fs::exists(app / "games_in_play.json") ? read_file(app / "games_in_play.json") : "";
        return kept.find("\"pid\": " + std::to_string(server)) != std::string::npos;
    })) << "the launcher did not see the server";
    host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
    EXPECT_EQ(host->finish(), 0);
    host.reset();
    write_file(go, "");
    fs::path log;
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(build_dir)) {
            if (entry.path().filename().string().starts_with("hs_err_pid")) log = entry.path();
        }
        return !log.empty() && testing::processes_running_from(home.path()) == std::vector<pid_t>{server};
    })) << "the client did not crash";
    EXPECT_FALSE(testing::ends_within(server, std::chrono::milliseconds(200))) << "the server ended by itself";

    start();
    const auto ended = next_state("crashed");
    ASSERT_TRUE(ended) << "the end was not told";
    EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server runs on after the end";
    EXPECT_TRUE(read_file(build_dir / "served.log").ends_with("saved\n")) << "the server was not asked to end first";
    const fs::path moved = app / "instances/survival/crash-reports" / log.filename();
    EXPECT_EQ((*ended)["payload"]["crash_report"], moved.string()) << ended->dump();
    EXPECT_EQ(fs::status(moved).permissions(), fs::perms(0600));
    wait_until_none_running();
    write_profile("again", "exit=0");
    EXPECT_EQ(end_of(launch("again"))["state"], "exited");
}

// Two profiles of one build: q's server crashes while q plays on, and p ends first. p's end leaves
// q's log alone, and q's end takes it as q's crash report.
TEST_P(GameLaunchEveryShape, AServersCrashIsItsOwnGamesWhicheverGameOfTheBuildEndsFirst) {
    const fs::path go_p = home / "go-p";
    const fs::path go_q = home / "go-q";
    write_profile("q", "server=jvmcrash;wait=" + go_q.string() + ";exit=1");
    write_profile("p", "wait=" + go_p.string() + ";exit=1");
    start();
    const std::string q = launch("q");
    fs::path log;
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(build_dir)) {
            if (entry.path().filename().string().starts_with("hs_err_pid")) log = entry.path();
        }
        return !log.empty() && read_file(log).find("java_command: ") != std::string::npos;
    }));
    const std::string p = launch("p");
    write_file(go_p, "");
    const json p_end = end_of(p);
    EXPECT_EQ(p_end["state"], "crashed");
    EXPECT_EQ(p_end["crash_report"], nullptr) << p_end.dump();
    EXPECT_FALSE(fs::exists(app / "instances/p/crash-reports")) << "p's end took q's server's log";

    write_file(go_q, "");
    const json q_end = end_of(q);
    EXPECT_EQ(q_end["state"], "crashed");
    const fs::path moved = app / "instances/q/crash-reports" / log.filename();
    EXPECT_EQ(q_end["crash_report"], moved.string()) << q_end.dump();
    EXPECT_FALSE(fs::exists(log));
}

// However the client starts its server, the server is the game's: through a shell that stays its
// parent (as Runtime.exec and mod tools start one), a wrapper that forks into a group of its own, a
// fork that ends at once leaving it in a session of its own, a Java under another name outside the
// game's trees, or a wrapper that empties the launcher's mark. When the client's Java crashes, the server is asked to end (it saves) before
// the end is told and nothing of the game runs on, so what it wrote stops no later Play; Stop
// pressed while it plays ends it too.
TEST_P(GameLaunchEveryShape, TheServerIsTheGamesWhicheverWayTheClientStartsIt) {
    const fs::path other_java = home / "jdk/bin/mcserver";
    const fs::path libjvm = home / "jdk/lib/server/libjvm.so";
    fs::create_directories(other_java.parent_path());
    fs::copy_file(VORN_FAKE_GAME, other_java);
    write_file(libjvm, "the Java's own library, mapped as a Java maps it\n");
    struct Route {
        const char* label;
        std::string route;         // the client's route= step
        std::string server_first;  // the server's first steps
    };
    const Route routes[] = {
        {"through sh -c", "route=sh", ""},
        {"through timeout", "route=timeout", ""},
        {"through setsid -f", "route=setsid-f", ""},
        {"a Java under another name outside the trees", "route=as=" + other_java.string(),
         "jvm=" + libjvm.string() + "+"},
        {"a direct child whose mark a wrapper emptied", "route=emptymark", ""},
    };
    const fs::path server_pid = home / "server.pid";
    const fs::path go = home / "go";
    start();
    for (const Route& r : routes) {
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(r.label) + (stopped ? ", Stop pressed" : ", the client's Java crashes"));
            fs::remove(server_pid);
            fs::remove(go);
            fs::remove(build_dir / "served.log");
            write_carried_profile("survival", r.route + ";server=" + r.server_first + "pid=" + server_pid.string() +
                                                  "+serve=served.log;" +
                                                  (stopped ? "sleep" : "wait=" + go.string() + ";jvmcrash"));
            const std::string instance = launch("survival");
            ASSERT_TRUE(eventually([&] { return fs::exists(server_pid) && fs::exists(build_dir / "served.log"); }));
            const pid_t server = std::stoi(read_file(server_pid));
            if (stopped) {
                EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["ok"], true);
            } else {
                write_file(go, "");
            }
            const json ended = end_of(instance);
            EXPECT_EQ(ended["state"], stopped ? "killed" : "crashed") << ended.dump();
            EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0)))
                << "the server runs on after the end";
            if (!stopped) {
                const std::string served = read_file(build_dir / "served.log");
                EXPECT_TRUE(served.ends_with("saved\n")) << "the server was not asked to end first";
            }
            EXPECT_EQ(testing::processes_carrying(carried()), std::vector<pid_t>{}) << "something of the game runs on";
            wait_until_none_running();
            EXPECT_EQ(host->call("games_running")["value"], json::array());
            EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{});
            if (!stopped) expect_a_play_of_the_build_runs();
        }
    }
}

// A helper of the game is the game's before it starts the server's Java: a shell that does
// something first, one that then leaves the server to whoever adopts orphans, and a restart loop
// between two tries, the client crashing meanwhile; also when the client crashes while no launcher
// runs, the next start finding the helper. Nothing of it runs once the end is told.
TEST_F(GameLaunch, AHelperOfTheGameIsTheGamesBeforeItStartsItsJava) {
    const fs::path server_pid = home / "server.pid";
    const fs::path client_pid = home / "client.pid";
    const fs::path server_fails = home / "server-fails";
    const fs::path go = home / "go";
    const std::string server = "server=pid=" + server_pid.string() + "+serve=served.log;";
    struct Case {
        const char* label;
        std::string steps;
        bool loop;
        bool after_a_quit;
    };
    const Case cases[] = {
        {"sh -c 'sleep 1; java ...'", "route=late=1;" + server + "jvmcrash", false, false},
        {"sh -c 'sleep 6; nohup java ... &'", "route=nohup=6;" + server + "jvmcrash", false, false},
        {"a restart loop between two tries",
         "route=loop=5;server=pid=" + server_pid.string() + "+wait=" + server_fails.string() + "+exit=1;wait=" +
             go.string() + ";jvmcrash",
         true, false},
        {"sh -c 'sleep 6; java ...', the client crashing after a Quit",
         "pid=" + client_pid.string() + ";wait=" + go.string() + ";route=late=6;" + server + "jvmcrash", false, true},
    };
    const auto kept_in_play = [&] {
        return fs::exists(app / "games_in_play.json") ? read_file(app / "games_in_play.json") : std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const fs::path& file : {server_pid, client_pid, server_fails, go}) fs::remove(file);
        write_carried_profile("survival", c.steps);
        if (!host) start();
        const std::string instance = launch("survival");
        if (c.loop) {
            ASSERT_TRUE(eventually([&] { return fs::exists(server_pid); }));
            const pid_t first = std::stoi(read_file(server_pid));
            write_file(server_fails, "");
            ASSERT_TRUE(testing::ends_within(first, kGameTimeout)) << "the server did not fail";
            write_file(go, "");
        }
        json ended;
        if (c.after_a_quit) {
            ASSERT_TRUE(eventually([&] {
                return fs::exists(client_pid) &&
                       kept_in_play().find("\"pid\": " + read_file(client_pid)) != std::string::npos;
            })) << "the launcher did not keep the game: " << kept_in_play();
            const pid_t client = std::stoi(read_file(client_pid));
            host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
            EXPECT_EQ(host->finish(), 0);
            host.reset();
            write_file(go, "");
            ASSERT_TRUE(testing::ends_within(client, kGameTimeout)) << "the client did not crash";
            start();
            const auto told = next_state("crashed");
            ASSERT_TRUE(told) << "the next start did not end what the game left";
            ended = (*told)["payload"];
        } else {
            ended = end_of(instance);
        }
        EXPECT_EQ(ended["state"], "crashed") << ended.dump();
        EXPECT_EQ(testing::processes_carrying(carried()), std::vector<pid_t>{}) << "something of the game runs on";
        wait_until_none_running();
        EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{});
    }
}

// The launcher is quit from the tray while the game runs, and the client crashes while no launcher
// runs; its server plays on wherever it went: into a session of its own after the launcher had seen
// and kept it, or started by the client after the quit. The next start ends it, asked first (it
// saves), then tells the end, and the build plays again.
TEST_P(GameLaunchEveryShape, WhatTheGameStartedEndsAtTheNextStartWhereverItWent) {
    struct Case {
        const char* label;
        const char* route;
        bool seen_before_the_quit;
    };
    const Case cases[] = {
        {"a server in a session of its own, seen before the quit", "route=setsid;", true},
        {"a server started after the quit", "", false},
    };
    const fs::path server_pid = home / "server.pid";
    const fs::path client_pid = home / "client.pid";
    const fs::path open_world = home / "open-world";
    const fs::path go = home / "go";
    const auto kept_in_play = [&] {
        return fs::exists(app / "games_in_play.json") ? read_file(app / "games_in_play.json") : std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const fs::path& file : {server_pid, client_pid, open_world, go, build_dir / "served.log"}) {
            fs::remove(file);
        }
        write_carried_profile("survival", "pid=" + client_pid.string() + ";wait=" + open_world.string() + ";" +
                                              c.route + "server=pid=" + server_pid.string() +
                                              "+serve=served.log;wait=" + go.string() + ";jvmcrash");
        if (!host) start();
        launch("survival");
        pid_t server = 0;
        const auto server_runs = [&] {
            if (!fs::exists(server_pid) || !fs::exists(build_dir / "served.log")) return false;
            server = std::stoi(read_file(server_pid));
            return true;
        };
        if (c.seen_before_the_quit) {
            write_file(open_world, "");
            ASSERT_TRUE(eventually(server_runs));
            ASSERT_TRUE(eventually([&] {
                return kept_in_play().find("\"pid\": " + std::to_string(server)) != std::string::npos;
            })) << "the launcher did not see the server: " << kept_in_play();
        } else {
            // Seen by the launcher before the quit, so that its crash log is known for the game's.
            ASSERT_TRUE(eventually([&] {
                return fs::exists(client_pid) &&
                       kept_in_play().find("\"pid\": " + read_file(client_pid)) != std::string::npos;
            })) << "the launcher did not see the client: " << kept_in_play();
        }
        host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
        EXPECT_EQ(host->finish(), 0);
        host.reset();
        if (!c.seen_before_the_quit) {
            write_file(open_world, "");
            ASSERT_TRUE(eventually(server_runs));
        }
        write_file(go, "");
        const fs::path log = build_dir / ("hs_err_pid" + read_file(client_pid) + ".log");
        ASSERT_TRUE(eventually([&] {
            return fs::exists(log) && testing::processes_carrying(carried()) == std::vector<pid_t>{server};
        })) << "the client did not crash";

        start();
        const auto ended = next_state("crashed");
        EXPECT_TRUE(ended) << "the end was not told";
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server runs on after the end";
        EXPECT_TRUE(read_file(build_dir / "served.log").ends_with("saved\n"))
            << "the server was not asked to end first";
        EXPECT_EQ(testing::processes_carrying(carried()), std::vector<pid_t>{}) << "something of the game runs on";
        wait_until_none_running();
        EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{});
        expect_a_play_of_the_build_runs();
    }
}

// The client crashes while its server saves slowly (it takes no notice of the first ask). While the
// end waits for it, the game's console says what still runs and that Stop ends it now, and the
// crashed client's Java log is already the user's alone with the token taken out. Stop then ends the
// server at once, and the console says what it ended; a server that ends by itself (its save done)
// has the console say so. Either way the line that offers Stop is not the wait's last word.
TEST_P(GameLaunchEveryShape, WhileTheEndWaitsTheConsoleSaysWhatRunsAndStopEndsItAtOnce) {
    const fs::path server_pid = home / "server.pid";
    const fs::path client_pid = home / "client.pid";
    const fs::path go = home / "go";
    write_carried_profile("survival", "server=pid=" + server_pid.string() + "+stubborn+serve=served.log;pid=" +
                                          client_pid.string() + ";wait=" + go.string() + ";jvmcrash");
    start();
    struct Case {
        const char* label;
        bool stop;
        std::string closing;
    };
    const Case cases[] = {
        {"Stop pressed", true, "Stop ended what the game started: {server}"},
        {"the server ends by itself", false, "What the game started has ended."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const fs::path& file : {server_pid, client_pid, go}) fs::remove(file);
        const std::string instance = launch("survival");
        ASSERT_TRUE(eventually([&] { return fs::exists(server_pid) && fs::exists(client_pid); }));
        const pid_t server = std::stoi(read_file(server_pid));
        const std::string server_program =
            fs::read_symlink("/proc/" + std::to_string(server) + "/exe").filename().string();
        const std::string named = std::to_string(server) + " " + server_program;
        const fs::path log = build_dir / ("hs_err_pid" + read_file(client_pid) + ".log");
        write_file(go, "");

        const auto waiting = host->wait_for(
            [&](const json& l) {
                if (!is_event(l, "game://log") || l["payload"]["instance_id"] != instance) return false;
                return std::ranges::any_of(l["payload"]["lines"], [](const json& line) {
                    return line["stream"] == "launcher" &&
                           line["text"].get<std::string>().starts_with(
                               "The game's main process has ended; waiting up to 90 seconds for what it started to "
                               "end");
                });
            },
            kGameTimeout);
        EXPECT_TRUE(waiting) << "the console does not say what the end waits for";
        if (waiting) {
            std::string text;
            for (const auto& line : (*waiting)["payload"]["lines"]) {
                if (line["stream"] == "launcher") text = line["text"];
            }
            EXPECT_NE(text.find(named), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with("Press Stop to end it now.")) << text;
        }
        // The Java's log is the user's alone as soon as its process has ended, not at the game's end.
        const auto private_and_redacted = [&] {
            if (!fs::exists(log) || fs::status(log).permissions() != fs::perms(0600)) return false;
            const std::string text = read_file(log);
            return text.find("java_command: ") != std::string::npos && text.find(kToken) == std::string::npos;
        };
        EXPECT_TRUE(eventually([&] { return private_and_redacted() || end_told(instance); }));
        EXPECT_TRUE(private_and_redacted()) << "the crashed client's log is readable by others or holds the token";
        EXPECT_FALSE(end_told(instance)) << "the end was told while the server ran";
        EXPECT_FALSE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server was ended before Stop";

        if (c.stop) {
            EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["ok"], true);
        } else {
            ::kill(server, SIGKILL);
        }
        const json ended = end_of(instance);
        EXPECT_EQ(ended["state"], "crashed") << "the game had crashed before the wait: " << ended.dump();
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "Stop did not end the server";
        EXPECT_EQ(testing::processes_carrying(carried()), std::vector<pid_t>{}) << "something of the game runs on";

        // The launcher's lines from the wait's on, as the console shows them.
        std::vector<std::string> after_wait;
        for (const json& l : host->lines()) {
            if (!is_event(l, "game://log") || l["payload"]["instance_id"] != instance) continue;
            for (const json& line : l["payload"]["lines"]) {
                if (line["stream"] != "launcher") continue;
                const std::string text = line["text"];
                if (text.starts_with("The game's main process has ended;")) after_wait.clear();
                after_wait.push_back(text);
            }
        }
        std::string closing = c.closing;
        if (const auto at = closing.find("{server}"); at != std::string::npos) closing.replace(at, 8, named);
        ASSERT_GE(after_wait.size(), 2u) << ::testing::PrintToString(after_wait);
        EXPECT_EQ(after_wait[1], closing) << ::testing::PrintToString(after_wait);
        wait_until_none_running();
    }
}

// What the game hands the desktop through `xdg-open` is the user's: a browser it opens for a link in
// its chat outlives the game's end and its Stop, and the end does not wait for it. What the game
// runs itself is the game's and ends with it: a browser started directly, a viewer on a file of its
// own folder, and what it opens through the opener called by its full path, past the hand-off.
TEST_P(GameLaunchEveryShape, WhatTheGameHandsTheDesktopOutlivesItWhatItRunsItselfEndsWithIt) {
    testing::TempDir desktop;
    const fs::path browser = desktop / "browser";
    fs::copy_file("/bin/sleep", browser);
    // The stand-in opened by the desktop stays open on whatever it is given.
    const fs::path page_browser = desktop / "page-browser";
    const fs::path viewer = desktop / "viewer";
    fs::copy_file(VORN_FAKE_GAME, page_browser);
    fs::copy_file(VORN_FAKE_GAME, viewer);
    const fs::path notes = build_dir / "notes.txt";
    write_file(notes, "what the game shows in a viewer\n");
    const fs::path opened_pid = home / "opened.pid";
    const fs::path go = home / "go";
    // No desktop and no display here: xdg-open hands the link to $BROWSER, as on a desktop it
    // hands it to the user's default browser.
    const json through_browser = {{"BROWSER", page_browser.string()}, {"XDG_CURRENT_DESKTOP", "X-Generic"},
                                  {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const std::string link = "@http://127.0.0.1:9/vorn-link";
    struct Opener {
        const char* label;
        std::string step;
        json env;
        bool users;
    };
    const Opener openers[] = {
        {"a browser started through xdg-open", "browser=xdg-open@" + opened_pid.string() + link, through_browser,
         true},
        {"a browser started directly", "browser=" + browser.string() + "@" + opened_pid.string(), json::object(),
         false},
        {"a browser started through /usr/bin/xdg-open",
         "browser=/usr/bin/xdg-open@" + opened_pid.string() + link, through_browser, false},
        {"a viewer on a file of the build's folder",
         "browser=" + viewer.string() + "@" + opened_pid.string() + "@" + notes.string(), json::object(), false},
    };
    struct End {
        const char* label;
        std::string steps;
        bool stopped;
    };
    const End ends[] = {
        {"the game quits", "wait=" + go.string() + ";exit=0", false},
        {"the game is stopped", "sleep", true},
    };
    start();
    for (const Opener& o : openers) {
        for (const End& e : ends) {
            SCOPED_TRACE(std::string(o.label) + ", " + e.label);
            fs::remove(opened_pid);
            fs::remove(go);
            write_carried_profile("links", o.step + ";" + e.steps, o.env);
            const std::string instance = launch("links");
            std::vector<pid_t> opened;
            ASSERT_TRUE(eventually([&] {
                opened = testing::processes_running_from(desktop.path());
                return fs::exists(opened_pid) && opened.size() == 1;
            })) << "nothing was opened";
            if (e.stopped) {
                EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["ok"], true);
            } else {
                write_file(go, "");
            }
            EXPECT_EQ(end_of(instance)["state"], e.stopped ? "killed" : "exited");
            const pid_t starter = std::stoi(read_file(opened_pid));
            if (o.users) {
                EXPECT_FALSE(testing::ends_within(opened.front(), std::chrono::milliseconds(300)))
                    << "what the desktop opened was ended with the game";
                EXPECT_FALSE(testing::ends_within(starter, std::chrono::milliseconds(0)))
                    << "what the game started to open it was ended with the game";
            } else {
                EXPECT_TRUE(testing::ends_within(opened.front(), std::chrono::milliseconds(0)))
                    << "what the game ran itself outlived it";
                EXPECT_TRUE(testing::ends_within(starter, std::chrono::milliseconds(0)))
                    << "what the game ran itself outlived it";
            }
            EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{});
            wait_until_none_running();
        }
    }
}

// Whether a browser stand-in started from `desktop` came up within `within` (the desktop's opener
// takes a fraction of a second to start it); ends whatever did.
bool browser_came_up(const fs::path& desktop, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::vector<pid_t> browsers;
    while ((browsers = testing::processes_running_from(desktop)).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const pid_t browser : browsers) ::kill(browser, SIGKILL);
    return !browsers.empty();
}

// A game that opens a link through `xdg-open` and quits at once, as a button that opens a download
// page and closes the game does: the launcher's opener may still be finding the desktop's when the
// game has ended, and what it opens reaches the desktop every time all the same.
TEST_F(GameLaunch, WhatTheGameOpensAsItQuitsStillOpens) {
    constexpr int kPlays = 20;
    constexpr auto kOpenedWithin = std::chrono::seconds(5);
    testing::TempDir desktop;
    const fs::path page_browser = desktop / "page-browser";
    fs::copy_file(VORN_FAKE_GAME, page_browser);
    const fs::path opener_pid = home / "opener.pid";
    // No desktop and no display here: xdg-open hands the link to $BROWSER.
    write_carried_profile("links", "browser=xdg-open@" + opener_pid.string() + "@http://127.0.0.1:9/vorn-link;exit=0",
                          {{"BROWSER", page_browser.string()}, {"XDG_CURRENT_DESKTOP", "X-Generic"},
                           {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    start();
    int opened = 0;
    for (int play = 0; play < kPlays; ++play) {
        fs::remove(opener_pid);
        EXPECT_EQ(end_of(launch("links"))["state"], "exited");
        if (browser_came_up(desktop.path(), kOpenedWithin)) ++opened;
        wait_until_none_running();
    }
    EXPECT_EQ(opened, kPlays) << "what the game opened as it quit was lost";
    EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{});
}

// A game whose program is a shell that opens a link through `xdg-open` in the background and quits
// at once, beside a core kept busy: the end may look while the shell's fork has not run the opener
// yet, or while the opener is in the middle of an exec, and what it opens still reaches the desktop,
// whether the game names the opener or calls it by a path relative to its folder.
TEST_F(GameLaunch, WhatAShellOpensAsItQuitsStillOpensBesideABusyCore) {
    constexpr int kPlays = 20;
    constexpr int kOpenedAtLeast = 19;
    constexpr auto kOpenedWithin = std::chrono::seconds(5);
    write_file(build_dir / "vornclient", "#!/bin/sh\n\"$OPENS_THROUGH\" http://127.0.0.1:9/vorn-link &\nexit 0\n");
    fs::permissions(build_dir / "vornclient", fs::perms(0755));
    testing::TempDir desktop;
    const fs::path page_browser = desktop / "page-browser";
    fs::copy_file(VORN_FAKE_GAME, page_browser);
    // Busy until the test ends, on the core the test runs on.
    const pid_t spinner = ::fork();
    ASSERT_GE(spinner, 0);
    if (spinner == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<unsigned>(std::max(::sched_getcpu(), 0)), &one);
        ::sched_setaffinity(0, sizeof one, &one);
        static volatile int never = 0;
        while (never == 0) {
        }
    }
    struct Ends {
        pid_t pid;
        ~Ends() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } spinning{spinner};
    struct Way {
        const char* label;
        const char* opener;
    };
    const Way ways[] = {
        {"by its name on the PATH", "xdg-open"},
        {"by a path relative to the build's folder", "../../desktop-opener/xdg-open"},
    };
    start();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        // No desktop and no display here: xdg-open hands the link to $BROWSER, whose stand-in sleeps.
        write_carried_profile("links", "sleep",
                              {{"OPENS_THROUGH", way.opener}, {"BROWSER", page_browser.string()},
                               {"XDG_CURRENT_DESKTOP", "X-Generic"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        int opened = 0;
        for (int play = 0; play < kPlays; ++play) {
            EXPECT_EQ(end_of(launch("links"))["state"], "exited");
            if (browser_came_up(desktop.path(), kOpenedWithin)) ++opened;
            wait_until_none_running();
        }
        EXPECT_GE(opened, kOpenedAtLeast) << "what the game opened as it quit was lost";
        EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{});
    }
}

// A file manager the game opened on a folder through `xdg-open`, and a terminal it opened, are the
// user's with all the user starts from them, a Java included, however soon after they opened: the
// desktop's opener starts each as its child, and the user's Javas start a second and a few seconds
// later (past the seconds a program once had to show it runs no Java, and past a look of the
// game). All of it outlives the game's quit, its crash and Stop, none of it asked to end.
TEST_F(GameLaunch, WhatTheUserStartsFromWhatTheGameOpenedOnTheDesktopIsTheUsers) {
    testing::TempDir desktop;
    const fs::path d = desktop.path();
    const fs::path java = d / "jdk/bin/java";
    fs::create_directories(java.parent_path());
    fs::copy_file(VORN_FAKE_GAME, java);
    // The user's Java: it serves until asked to end, then saves.
    const auto users_java = [&](const std::string& name) {
        return "FAKE_GAME_STEPS='pid=" + (d / (name + ".pid")).string() + ";serve=" + (d / (name + ".log")).string() +
               "' '" + java.string() + "' -jar " + name + ".jar";
    };
    // The desktop's opener, later on the PATH than the launcher's: it starts what opens its argument
    // as its child and waits for it, as xdg-open does.
    write_file(d / "bin/xdg-open", "#!/bin/sh\n"
                                   "case $1 in\n"
                                   "  *.command) '" + (d / "terminal").string() + "' \"$1\" ;;\n"
                                   "  *) '" + (d / "file-manager").string() + "' \"$1\" ;;\n"
                                   "esac\n"
                                   "exit $?\n");
    write_file(d / "file-manager", "#!/bin/sh\n"
                                   "echo $$ > '" + (d / "file-manager.pid").string() + "'\n"
                                   "sleep 1\n" + users_java("fm-installer") + " &\n"
                                   "sleep 3\n" + users_java("fm-tool") + " &\n"
                                   "wait\n");
    // The terminal's shell: a Java in the background, then one in the foreground.
    write_file(d / "terminal", "#!/bin/sh\n"
                               "echo $$ > '" + (d / "terminal.pid").string() + "'\n"
                               "sleep 1\n" + users_java("term-server") + " &\n"
                               "sleep 3\n" + users_java("term-tool") + "\n");
    for (const char* program : {"bin/xdg-open", "file-manager", "terminal"}) {
        fs::permissions(d / program, fs::perms(0755));
    }
    const std::vector<std::string> javas = {"fm-installer", "fm-tool", "term-server", "term-tool"};
    const std::vector<std::string> opened = {"file-manager", "terminal"};
    const fs::path folder_pid = home / "folder.pid";
    const fs::path terminal_pid = home / "terminal.pid";
    const fs::path go = home / "go";
    const std::string opens = "browser=xdg-open@" + folder_pid.string() + "@" + (d / "mods").string() +
                              ";browser=xdg-open@" + terminal_pid.string() + "@" + (d / "shell.command").string();
    const json path = {{"PATH", (d / "bin").string() + ":/usr/bin:/bin"}};
    struct End {
        const char* label;
        std::string steps;
        const char* state;
    };
    const End ends[] = {
        {"the game quits", "wait=" + go.string() + ";exit=0", "exited"},
        {"the game crashes", "wait=" + go.string() + ";jvmcrash", "crashed"},
        {"the game is stopped", "sleep", "killed"},
    };
    start();
    for (const End& e : ends) {
        SCOPED_TRACE(e.label);
        for (const std::string& name : javas) {
            fs::remove(d / (name + ".pid"));
            fs::remove(d / (name + ".log"));
        }
        for (const std::string& name : opened) fs::remove(d / (name + ".pid"));
        for (const fs::path& file : {folder_pid, terminal_pid, go}) fs::remove(file);
        write_carried_profile("desk", opens + ";" + e.steps, path);
        const std::string instance = launch("desk");
        std::vector<pid_t> users;
        ASSERT_TRUE(eventually([&] {
            users.clear();
            for (const std::string& name : javas) {
                if (!fs::exists(d / (name + ".pid")) || !fs::exists(d / (name + ".log"))) return false;
                users.push_back(std::stoi(read_file(d / (name + ".pid"))));
            }
            return true;
        })) << "the user's Javas did not start";
        for (const std::string& name : opened) users.push_back(std::stoi(read_file(d / (name + ".pid"))));
        for (const fs::path& file : {folder_pid, terminal_pid}) users.push_back(std::stoi(read_file(file)));
        if (std::string(e.state) == "killed") {
            EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["ok"], true);
        } else {
            write_file(go, "");
        }
        EXPECT_EQ(end_of(instance)["state"], e.state);
        for (const pid_t pid : users) {
            EXPECT_FALSE(testing::ends_within(pid, std::chrono::milliseconds(300))) << pid << " was ended with the game";
        }
        for (const std::string& name : javas) {
            EXPECT_FALSE(read_file(d / (name + ".log")).ends_with("saved\n")) << name << " was asked to end";
        }
        EXPECT_EQ(testing::end_processes_carrying(carried()), std::vector<pid_t>{});
        wait_until_none_running();
    }
}

// Where the profile's crash reports cannot take a Java's crash log, the log stays in the build's
// folder, but the user's alone to read and with the token taken out, and the console and the crash
// dialog say where it is and why. It is no file of the game's: once the crash reports can take it,
// the next launch moves it there.
TEST_F(GameLaunch, AJavasCrashLogTheCrashReportsCannotTakeStaysPrivateAndRedactedThenMovesLater) {
    const fs::path everyones = home / "everyones";
    struct Case {
        const char* label;
        std::function<void(const fs::path& reports)> refuse;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a file in the folder's place", [](const fs::path& reports) { write_file(reports, "not a folder"); },
         "it is not a folder"},
        {"a folder everyone may write",
         [](const fs::path& reports) {
             fs::create_directories(reports);
             fs::permissions(reports, fs::perms(0777));
         },
         "other users can change it"},
        {"a link to a folder everyone may write",
         [&](const fs::path& reports) {
             fs::create_directories(everyones);
             fs::permissions(everyones, fs::perms(0777));
             fs::create_directory_symlink(everyones, reports);
         },
         "it is a link"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = std::to_string(++n);
        const fs::path games = home / ("games-" + id);
        const fs::path reports = games / "crash-reports";
        write_profile("crashing-" + id, "jvmcrash", {{"game_dir", games.string()}});
        write_profile("calm-" + id, "exit=0", {{"game_dir", games.string()}});
        fs::create_directories(games);
        c.refuse(reports);
        start();

        const std::string instance = launch("crashing-" + id);
        const json crashed = end_of(instance);
        EXPECT_EQ(crashed["crash_report"], nullptr) << c.label;
        ASSERT_TRUE(crashed["crash_log_left"].is_object()) << c.label << ": " << crashed.dump();
        const fs::path log = crashed["crash_log_left"]["path"].get<std::string>();
        EXPECT_EQ(log.parent_path(), build_dir) << c.label;
        EXPECT_NE(crashed["crash_log_left"]["why"].get<std::string>().find(c.why), std::string::npos)
            << c.label << ": " << crashed.dump();
        struct stat st {};
        ASSERT_EQ(::stat(log.c_str(), &st), 0) << c.label;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.label;
        const std::string text = read_file(log);
        EXPECT_EQ(text.find(kToken), std::string::npos) << c.label << ": the token is in the log:\n" << text;
        EXPECT_NE(text.find("--accessToken <redacted>"), std::string::npos) << c.label << ": " << text;
        EXPECT_TRUE(log_lines(instance).back()["text"].get<std::string>().starts_with(
            "The game's Java left " + log.string() +
            ", which stays there, yours alone to read with the tokens taken out; it could not be moved to " +
            reports.string() + ": "))
            << c.label << ": " << log_lines(instance).back().dump();
        std::vector<std::string> with_log = kStateKeys;
        with_log.push_back("crash_log_left");
        EXPECT_EQ(state_keys_as_written(*host, instance).back(), with_log) << c.label;
        const json kept = host->call("game_ends")["value"];
        ASSERT_FALSE(kept.empty()) << c.label;
        EXPECT_EQ(kept.back()["crash_log_left"], crashed["crash_log_left"]) << c.label << ": a later page is not told";
        with_log.push_back("lines");
        EXPECT_EQ(keys_of(host->call_ordered("game_ends")["value"].back()), with_log) << c.label;
        wait_until_none_running();
        EXPECT_EQ(read_file(app / "installed-files.json").find(log.filename().string()), std::string::npos)
            << c.label << ": the Java's log was recorded as the game's own";
        // While the crash reports still refuse it, the log stays where it is and stops no launch.
        EXPECT_EQ(end_of(launch("calm-" + id))["state"], "exited") << c.label << ": the log left behind stopped a launch";
        EXPECT_EQ(read_file(log), text) << c.label;
        wait_until_none_running();

        if (fs::is_directory(fs::symlink_status(reports))) {
            fs::permissions(reports, fs::perms(0700));
        } else {
            fs::remove(reports);
        }
        const std::string calm = launch("calm-" + id);
        EXPECT_EQ(end_of(calm)["state"], "exited") << c.label;
        EXPECT_FALSE(fs::exists(log)) << c.label << ": the log is still in the build's folder";
        EXPECT_EQ(read_file(reports / log.filename()), text) << c.label;
        wait_until_none_running();
        host.reset();
    }
}

// What the page is handed as a crash report has every secret the launcher knows for the user
// redacted, not only the game's token: the Microsoft refresh token in the credential store and the
// service's session too. The game's own report stays on disk as the game wrote it.
TEST_F(GameLaunch, ACrashReportReachesThePageWithEverySecretTheLauncherKnowsRedacted) {
    const std::string ms_refresh = "M.C512_BAY.0.U.-ms-refresh-token-of-steve";
    const std::string session_access = "svc-session-access-token-0123";
    const std::string session_refresh = "svc-session-refresh-token-4567";
    write_profile("p1", "exit=0");
    start();
    EXPECT_EQ(host->call("__rig_keychain_write",
                         {{"entry", std::string("ms-refresh:") + kAccountUuid}, {"text", ms_refresh}})["ok"],
              true);
    EXPECT_EQ(host->call("__rig_set_session", {{"access_token", session_access}, {"refresh_token", session_refresh}})["ok"],
              true);
    const fs::path report = app / "instances/p1/crash-reports/crash-2026-12-16_10.00.00-client.txt";
    const std::string written = "---- Minecraft Crash Report ----\n"
                                "Launched with: --accessToken " + std::string(kToken) + " --version 1.21.4\n"
                                "Token cut short: \"" + std::string(kToken).substr(0, 20) + "\"\n"
                                "Microsoft: " + ms_refresh + "\n"
                                "Service: Bearer " + session_access + " / " + session_refresh + "\n";
    write_file(report, written);

    EXPECT_EQ(host->call("crash_report_read", {{"path", report.string()}})["value"],
              "---- Minecraft Crash Report ----\n"
              "Launched with: --accessToken <redacted> --version 1.21.4\n"
              "Token cut short: \"<redacted>\"\n"
              "Microsoft: <redacted>\n"
              "Service: Bearer <redacted> / <redacted>\n");
    EXPECT_EQ(read_file(report), written) << "the game's own report was rewritten";
}

// The Java's log left behind when no end was seen (the launcher was quit while the game ran) is
// moved out by the next launch, never over a log of the same name, and said in its console.
TEST_F(GameLaunch, AJavaLogLeftWithNoEndSeenIsMovedOutByTheNextLaunch) {
    write_profile("p1", "exit=0");
    start();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");  // the build is recorded
    wait_until_none_running();
    write_file(build_dir / "hs_err_pid4242.log", "left behind\njava_command: Main --accessToken " + std::string(kToken));
    write_file(app / "instances/p1/crash-reports/hs_err_pid4242.log", "an earlier one");

    const std::string instance = launch("p1");
    EXPECT_EQ(end_of(instance)["state"], "exited");
    const fs::path moved = app / "instances/p1/crash-reports/hs_err_pid4242-2.log";
    EXPECT_EQ(read_file(moved), "left behind\njava_command: Main --accessToken <redacted>");
    EXPECT_EQ(fs::status(moved).permissions(), fs::perms(0600));
    EXPECT_EQ(read_file(app / "instances/p1/crash-reports/hs_err_pid4242.log"), "an earlier one");
    EXPECT_FALSE(fs::exists(build_dir / "hs_err_pid4242.log"));
    const auto lines = log_lines(instance);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1]["text"], "A Java left hs_err_pid4242.log in " + build_dir.string() +
                                    "; it is moved to " + moved.string());
}

// A game that crashed in a loop leaves its Java's files by the thousand beside the build's program.
// The next launch takes them into the profile's crash reports, says so in one line, and the game it
// starts is watched from its first moment all the same: its output reaches the page, its server is
// asked to end with it and saves, its crash is told with its own log. Files the launch moved are no
// report of the new game: one that crashes leaving none is told to have left none.
TEST_F(GameLaunch, AGameIsWatchedFromItsStartHoweverManyJavaFilesTheLaunchMoved) {
    // Above the largest number the kernel hands out: no process holds them.
    constexpr int kFirstNumber = 4194305;
    const fs::path server_pid = home / "server.pid";
    const fs::path go = home / "go";
    const fs::path reports = app / "instances/survival/crash-reports";
    start();
    for (const int files : {1500, 5000}) {
        SCOPED_TRACE(std::to_string(files) + " files at the build's top");
        fs::remove_all(reports);
        fs::remove(server_pid);
        fs::remove(go);
        fs::remove(build_dir / "served.log");
        for (int i = 0; i < files; ++i) {
            const fs::path left = build_dir / ("hs_err_pid" + std::to_string(kFirstNumber + i) + ".log");
            write_file(left, std::string("Command Line: --accessToken ") + kToken + "\n");
            fs::permissions(left, fs::perms(0644));
        }
        write_profile("survival", "server=pid=" + server_pid.string() + "+serve=served.log;lines=3000;wait=" +
                                      go.string() + ";jvmcrash");
        const std::string instance = launch("survival");
        ASSERT_TRUE(eventually([&] {
            host->call("games_running");
            const auto lines = log_lines(instance);
            return std::ranges::any_of(lines, [](const json& l) { return l["text"] == "line 2999"; });
        })) << "the game's output never reached the page";
        ASSERT_TRUE(eventually([&] { return fs::exists(server_pid) && fs::exists(build_dir / "served.log"); }));
        const pid_t server = std::stoi(read_file(server_pid));
        write_file(go, "");
        const json ended = end_of(instance);
        EXPECT_EQ(ended["state"], "crashed") << ended.dump();
        EXPECT_TRUE(testing::ends_within(server, std::chrono::milliseconds(0))) << "the server runs on after the end";
        EXPECT_TRUE(read_file(build_dir / "served.log").ends_with("saved\n")) << "the server was not asked to end";
        ASSERT_TRUE(ended["crash_report"].is_string()) << ended.dump();
        const fs::path crash_log = ended["crash_report"].get<std::string>();
        EXPECT_TRUE(read_file(crash_log).starts_with("# A fatal error has been detected")) << crash_log;

        // Moved beside the game, and told once they are.
        const std::string moved = "Java left " + std::to_string(files) + " files in " + build_dir.string() +
                                  "; they are moved to " + reports.string() + " (hs_err_pid4194305.log, " +
                                  "hs_err_pid4194306.log, hs_err_pid4194307.log and " + std::to_string(files - 3) +
                                  " more)";
        std::vector<std::string> said;
        EXPECT_TRUE(eventually([&] {
            host->call("games_running");
            said.clear();
            for (const json& line : log_lines(instance)) {
                if (line["stream"] == "launcher") said.push_back(line["text"]);
            }
            return std::ranges::find(said, moved) != said.end();
        })) << "the files moved were never told";
        ASSERT_GE(said.size(), 2u);
        EXPECT_LE(said.size(), 6u) << "the launch told each file it moved: " << ::testing::PrintToString(said);
        EXPECT_EQ(said[1], "Java left " + std::to_string(files) + " files in " + build_dir.string() +
                               ": they are yours alone to read from now on, and go to " + reports.string() +
                               " with the tokens taken out while the game starts");
        EXPECT_EQ(read_file(reports / "hs_err_pid4194305.log"), "Command Line: --accessToken <redacted>\n");
        wait_until_none_running();
    }
    ASSERT_TRUE(eventually([&] { return !fs::exists(build_dir / "hs_err_pid4194305.log"); }));

    // The files moved at a launch, redacted on their way, are not what the game left at its crash.
    for (int i = 0; i < 100; ++i) {
        write_file(build_dir / ("hs_err_pid" + std::to_string(kFirstNumber + i) + ".log"),
                   std::string("Command Line: --accessToken ") + kToken + "\n");
    }
    write_profile("survival", "exit=1");
    const json crashed = end_of(launch("survival"));
    EXPECT_EQ(crashed["state"], "crashed");
    EXPECT_EQ(crashed["crash_report"], nullptr) << "a file the launch moved was offered as the game's crash report";
}

// The launcher is killed while its game's end writes the redacted copies of the Java files it keeps
// from others (files named after no process of the game): their temporaries lie beside them, the
// token still in the logs. The next start finishes the batch, before any Play.
TEST_F(GameLaunch, ABatchAKilledLauncherLeftIsFinishedAtTheNextStart) {
    constexpr int kFirstNumber = 4194305;
    constexpr int kFiles = 200;
    const fs::path go = home / "go";
    const auto temporaries = [&] {
        int found = 0;
        for (const auto& entry : fs::directory_iterator(build_dir)) {
            if (entry.path().filename().string().find(".log.vorn-batch-") != std::string::npos) ++found;
        }
        return found;
    };
    const auto holding_the_token = [&] {
        int found = 0;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path log = build_dir / ("hs_err_pid" + std::to_string(kFirstNumber + i) + ".log");
            if (read_file(log).find(kToken) != std::string::npos) ++found;
        }
        return found;
    };
    write_profile("calm", "wait=" + go.string() + ";exit=0");
    start({}, hold_at("redacted-files-written"));
    const std::string instance = launch("calm");
    // Left beside the game while it runs, by something of the user's that crashed.
    for (int i = 0; i < kFiles; ++i) {
        write_file(build_dir / ("hs_err_pid" + std::to_string(kFirstNumber + i) + ".log"),
                   std::string("Command Line: --accessToken ") + kToken + "\n");
    }
    write_file(go, "");
    EXPECT_EQ(end_of(instance)["state"], "exited");
    ASSERT_TRUE(eventually([&] { return fs::exists(held_mark("redacted-files-written")); }));
    host->end_by_signal(SIGKILL);
    release("redacted-files-written");
    ASSERT_EQ(temporaries(), kFiles) << "the batch was not cut off where this test means to";
    ASSERT_EQ(holding_the_token(), kFiles);

    // The token in the credential store from the start, as a keyring holds it.
    const fs::path credentials = home / "credentials.json";
    write_file(credentials, json{{std::string("mc-token:") + kAccountUuid, *cached_token}}.dump());
    fs::permissions(credentials, fs::perms(0600));
    start({}, {"--credentials", credentials.string()});
    EXPECT_TRUE(eventually([&] { return temporaries() == 0 && holding_the_token() == 0; }))
        << "the start left " << temporaries() << " temporaries and " << holding_the_token() << " logs with the token";
    for (int i = 0; i < kFiles; ++i) {
        const fs::path log = build_dir / ("hs_err_pid" + std::to_string(kFirstNumber + i) + ".log");
        ASSERT_EQ(fs::status(log).permissions(), fs::perms(0600)) << log;
        ASSERT_EQ(read_file(log), "Command Line: --accessToken <redacted>\n") << log;
    }
    // The page heard of that end before the kill: the start does not tell it again.
    ASSERT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the end was not settled";
    EXPECT_EQ(host->call("game_ends")["value"], json::array());
}

// The launcher is killed after the game has ended and before the page heard of it, while the end
// was at what the game's Java left: the next start tells that end as it was, state and exit code,
// and keeps it for a page that loads later.
TEST_F(GameLaunch, AnEndAKilledLauncherNeverToldIsToldAtTheNextStart) {
    struct Case {
        const char* label;
        const char* steps;
        const char* state;
        int exit_code;
    };
    const Case cases[] = {
        {"the game fails", "exit=1", "crashed", 1},
        {"the game quits", "exit=0", "exited", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_profile("quick", c.steps);
        start({}, hold_at("game-end-leavings"));
        const std::string instance = launch("quick");
        ASSERT_TRUE(eventually([&] { return fs::exists(held_mark("game-end-leavings")); }));
        ASSERT_FALSE(end_told(instance)) << "the end was told before the launcher was killed";
        host->end_by_signal(SIGKILL);
        // The killed launcher's hold sees the word within its poll, and the next case's hold waits again.
        release("game-end-leavings");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::remove(home / "game-end-leavings.go");
        fs::remove(held_mark("game-end-leavings"));

        start();
        const auto told = next_state(c.state);
        ASSERT_TRUE(told) << "the next start did not tell the end";
        const json& end = (*told)["payload"];
        EXPECT_EQ(end["profile_id"], "quick") << end.dump();
        EXPECT_EQ(end["exit_code"], c.exit_code) << end.dump();
        EXPECT_EQ(end["crash_report"], nullptr) << end.dump();
        const json kept = host->call("game_ends")["value"];
        ASSERT_EQ(kept.size(), 1u) << kept.dump();
        EXPECT_EQ(kept[0]["instance_id"], end["instance_id"]);
        EXPECT_EQ(kept[0]["state"], c.state);
        EXPECT_EQ(kept[0]["exit_code"], c.exit_code);
        EXPECT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the end was not settled";
        EXPECT_EQ(end_of(launch("quick"))["state"], c.state) << "the next Play of the build did not run";
        wait_until_none_running();
        EXPECT_EQ(host->finish(), 0);
        host.reset();
    }
}

// The crash reports folder is judged as the mods folder is: one that another account owns or may
// write takes no crash file, which stays where the Java left it, the user's alone; one the launcher
// makes is the user's alone, as is every crash file moved into it.
TEST_F(GameLaunch, ACrashReportsFolderOthersCanChangeTakesNoCrashFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another account's";
    write_profile("p1", "exit=0");
    start();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");  // the build is recorded
    wait_until_none_running();
    const fs::path reports = app / "instances/p1/crash-reports";
    fs::create_directories(reports);
    ASSERT_EQ(::chown(reports.c_str(), 4242, 4242), 0);
    fs::permissions(reports, fs::perms(0777));
    write_file(build_dir / "hs_err_pid4242.log", "left behind");

    // The file stays where the Java left it, and stops no launch: nothing runs or loads it.
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    wait_until_none_running();
    EXPECT_TRUE(fs::is_empty(reports)) << "a crash file went into a folder of another account's";
    EXPECT_EQ(read_file(build_dir / "hs_err_pid4242.log"), "left behind");

    fs::remove(reports);
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    wait_until_none_running();
    EXPECT_EQ(read_file(reports / "hs_err_pid4242.log"), "left behind");
    EXPECT_EQ(fs::symlink_status(reports / "hs_err_pid4242.log").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::symlink_status(reports).permissions(), fs::perms(0700));
}

// What the game keeps beside itself is its own: taken at its end, again when it changes it, never a
// refusal. What the user puts there with no game running is: out of the build's folder, which a new
// name inside it is not, and no Verify files is needed for that.
TEST_F(GameLaunch, WhatTheGameKeepsBesideItselfStopsNoLaunchButWhatTheUserPutsThereDoes) {
    const fs::path dump = home / "dump.json";
    write_profile("keeper", "keep=options/client.txt;keep=client.log");
    write_profile("calm", "dump=" + dump.string());
    start();
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(end_of(launch("keeper"))["state"], "exited") << "run " << run;
        wait_until_none_running();
    }
    EXPECT_EQ(read_file(build_dir / "options/client.txt"), "kept by the game\nkept by the game\n");
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");
    wait_until_none_running();

    const fs::path placed = build_dir / "notes.txt";
    const std::string refusal = "The launcher won't run " + (build_dir / "vornclient").string() + ": ";
    const std::string move_out = " - move it out of " + build_dir.string() +
                                 " (a new name inside that folder is not enough); Verify files is not needed";
    write_file(placed, "the user's");
    const json refused = host->call("game_launch", {{"profile_id", "calm"}});
    EXPECT_EQ(refused["value"], json({{"kind", "game"},
                                      {"message", refusal + placed.string() + " was not put there by the install" +
                                                      move_out}}))
        << refused.dump();

    fs::rename(placed, build_dir / "options/notes.old");
    const json renamed = host->call("game_launch", {{"profile_id", "calm"}});
    EXPECT_EQ(renamed["value"]["message"],
              refusal + (build_dir / "options/notes.old").string() + " was not put there by the install" + move_out);

    fs::rename(build_dir / "options/notes.old", home / "notes.txt");
    fs::remove(dump);
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");
    EXPECT_TRUE(fs::exists(dump)) << "the game did not start";
    wait_until_none_running();

    // A file the game wrote, changed while no game ran, is refused the same way.
    write_file(build_dir / "client.log", "changed by hand");
    const json changed = host->call("game_launch", {{"profile_id", "calm"}});
    EXPECT_EQ(changed["value"]["message"], refusal + (build_dir / "client.log").string() +
                                               ", which the game wrote, changed while no game ran" + move_out);
}

// While a game runs from the build, what it writes there refuses no second game of the same build;
// the end of either settles it.
TEST_F(GameLaunch, WhatARunningGameWritesStopsNoSecondGameOfTheBuild) {
    const fs::path go = home / "go";
    write_profile("long", "keep=saves/world.dat;wait=" + go.string());
    write_profile("second", "exit=0");
    start();
    EXPECT_EQ(end_of(launch("second"))["state"], "exited");  // the build is recorded
    wait_until_none_running();

    const std::string first = launch("long");
    ASSERT_TRUE(eventually([&] { return fs::exists(build_dir / "saves/world.dat"); }));
    EXPECT_EQ(end_of(launch("second"))["state"], "exited");
    write_file(go, "");
    EXPECT_EQ(end_of(first)["state"], "exited");
    wait_until_none_running();
    EXPECT_EQ(end_of(launch("second"))["state"], "exited");
}

// The launcher is quit while the game runs (the tray's Quit; closing the window where no tray
// shows is the same), or killed. A new start while the game still runs watches it: its writes
// refuse no second game of the build, Verify files of that build, which would move them from under
// it, is refused, and its end takes what it wrote as a watched end would. When the game ends with
// no launcher running, the next start takes as its own what it wrote until then, before and after
// the launcher went, so that the next Play runs.
TEST_P(GameLaunchEveryShape, WhatAGameWritesAfterItsLauncherWasQuitIsStillItsOwn) {
    const fs::path go = home / "go";
    write_profile("calm", "exit=0");
    start();
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");  // the build is recorded
    wait_until_none_running();
    // A game that keeps `folder`/notes.txt, waits for the word to go on, then keeps
    // `folder`/more.txt: a new entry in a folder it made while its launcher still watched.
    const auto play_then_end_the_launcher = [&](const std::string& folder, bool killed) {
        const std::string profile = "lingering-" + folder;
        write_profile(profile, "keep=" + folder + "/notes.txt;wait=" + go.string() + ";keep=" + folder + "/more.txt");
        fs::remove(go);
        launch(profile);
        ASSERT_TRUE(eventually([&] { return fs::exists(build_dir / folder / "notes.txt"); }));
        if (killed) {
            host.reset();  // SIGKILL: nothing of the launcher's runs, as after a crash
        } else {
            host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
            EXPECT_EQ(host->finish(), 0);
            host.reset();
        }
    };
    const auto game_is_gone = [&] { return testing::processes_running_from(home.path()).empty(); };
    const auto recorded_as_the_games = [&](const std::string& entry) {
        json record = json::parse(read_file(app / "installed-files.json"));
        const json found = record["trees"]["builds/stable"][entry];
        return found.is_array() && found.size() == 9 && found.back() == "game";
    };

    // A new start while the game still runs, and its end seen by that launcher.
    play_then_end_the_launcher("late", false);
    start();
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");
    wait_until_none_running();
    const json verify = host->call("game_install", {{"profile_id", "calm"}, {"verify", true}});
    EXPECT_EQ(verify["value"],
              json({{"kind", "conflict"},
                    {"message", "A game is running from this build - close the game, then use Verify files"}}))
        << verify.dump();
    EXPECT_TRUE(fs::exists(build_dir / "late/notes.txt"));
    write_file(go, "");
    ASSERT_TRUE(eventually(game_is_gone));
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");
    wait_until_none_running();
    for (const char* entry : {"late", "late/notes.txt", "late/more.txt"}) {
        EXPECT_TRUE(recorded_as_the_games(entry)) << entry;
    }
    host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
    EXPECT_EQ(host->finish(), 0);
    host.reset();

    // The game ends while no launcher runs, after a Quit and after a kill: the next start settles
    // it before anything is asked, taking what it wrote while watched and after, and Play runs.
    for (const bool killed : {false, true}) {
        const std::string folder = killed ? "after-a-kill" : "after-a-quit";
        start();
        play_then_end_the_launcher(folder, killed);
        write_file(go, "");
        ASSERT_TRUE(eventually(game_is_gone));
        start();
        EXPECT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); }))
            << folder << ": the end was not settled";
        const json played = host->call("game_launch", {{"profile_id", "calm"}});
        ASSERT_EQ(played["ok"], true) << folder << ": " << played.dump();
        EXPECT_EQ(end_of(played["value"].get<std::string>())["state"], "exited") << folder;
        wait_until_none_running();
        for (const std::string& entry : {folder, folder + "/notes.txt", folder + "/more.txt"}) {
            EXPECT_TRUE(recorded_as_the_games(entry)) << entry;
        }
        EXPECT_EQ(read_file(build_dir / folder / "more.txt"), "kept by the game\n");
        host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
        EXPECT_EQ(host->finish(), 0);
        host.reset();
    }
}

// A start that finds a game an earlier run left running shows it as its profile's running game:
// Play on that profile is answered as for a game of this run, Stop ends it, and its end is settled
// as it happens, without waiting for a Play.
TEST_P(GameLaunchEveryShape, AGameAnEarlierRunLeftIsWatchedAsThisRunsOwn) {
    const fs::path go = home / "go";
    write_profile("lingering", "keep=late/notes.txt;wait=" + go.string() + ";keep=late/more.txt");
    write_profile("calm", "exit=0");
    start();
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");  // the build is recorded
    wait_until_none_running();
    // Quit while the game runs, started again: the game as the new launcher lists it.
    // The process the launch started: with a start script, the shell that runs the client.
    json started_pid;
    const auto left_running = [&]() -> json {
        fs::remove(go);
        launch("lingering");
        EXPECT_TRUE(eventually([&] { return fs::exists(build_dir / "late/notes.txt"); }));
        const json started = host->call("games_running")["value"];
        started_pid = started.size() == 1 ? started[0]["pid"] : json();
        const json running = quit_and_start_again_with_a_game_running();
        return running.empty() ? json::object() : running[0];
    };
    const auto told_running = [&](const std::string& instance) {
        return std::ranges::any_of(host->lines(), [&](const json& l) {
            return is_event(l, "game://state") && l["payload"]["instance_id"] == instance &&
                   l["payload"]["state"] == "running" && l["payload"]["profile_id"] == "lingering";
        });
    };
    const auto recorded_as_the_games = [&](const char* entry) {
        json record = json::parse(read_file(app / "installed-files.json"));
        const json found = record["trees"]["builds/stable"][entry];
        return found.is_array() && found.size() == 9 && found.back() == "game";
    };

    json game = left_running();
    EXPECT_EQ(game["profile_id"], "lingering");
    EXPECT_EQ(game["profile_name"], "Profile lingering");
    EXPECT_EQ(game["pid"], started_pid);
    std::string instance = game.value("instance_id", "");
    EXPECT_TRUE(told_running(instance));
    const json again = host->call("game_launch", {{"profile_id", "lingering"}});
    EXPECT_EQ(again["value"], json({{"kind", "conflict"}, {"message", "Profile lingering is already running"}}));
    const testing::TempDir elsewhere = testing::TempDir::outside_system_temp();
    const json move = host->call("data_dir_move", {{"path", (elsewhere / "moved-data").string()}});
    EXPECT_EQ(move["value"], json({{"kind", "conflict"}, {"message", "Close the game before moving the data folder"}}));
    write_file(go, "");
    EXPECT_EQ(end_of(instance)["state"], "exited");
    EXPECT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the end was not settled";
    EXPECT_TRUE(eventually([&] { return recorded_as_the_games("late/more.txt"); }));
    EXPECT_EQ(host->call("games_running")["value"], json::array());

    game = left_running();
    instance = game.value("instance_id", "");
    EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["ok"], true);
    EXPECT_EQ(end_of(instance)["state"], "killed");
    EXPECT_TRUE(eventually([&] { return testing::processes_running_from(home.path()).empty(); })) << "it runs on";
    EXPECT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the end was not settled";
}

// A client that works in its game folder rather than the build's, started by a launcher that was
// quit since, is still the game the next start finds: listed with the number the launch started,
// its profile answered "already running", its end watched.
TEST_P(GameLaunchEveryShape, AGameThatChangedItsFolderIsStillTheGameAfterARestart) {
    const fs::path go = home / "go";
    write_profile("wandering", "cd;keep=here.txt;wait=" + go.string());
    start();
    launch("wandering");
    ASSERT_TRUE(eventually([&] { return fs::exists(app / "instances/wandering/here.txt"); }));
    const json started = host->call("games_running")["value"];
    ASSERT_EQ(started.size(), 1u) << started.dump();
    const json running = quit_and_start_again_with_a_game_running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["pid"], started[0]["pid"]);
    EXPECT_EQ(host->call("game_launch", {{"profile_id", "wandering"}})["value"],
              json({{"kind", "conflict"}, {"message", "Profile wandering is already running"}}));
    write_file(go, "");
    EXPECT_EQ(end_of(running[0]["instance_id"].get<std::string>())["state"], "exited");
}

// A game an earlier run left ends while this launcher watches it: Verify files sent as the page
// hears of the end waits for what the game wrote to be recorded, as after a game of this run,
// rather than refuse the build as one a game runs from.
TEST_P(GameLaunchEveryShape, VerifyFilesSentAsAnEarlierRunsGameEndsWaitsForItsRecord) {
    const fs::path go = home / "go";
    write_profile("lingering", "keep=late/notes.txt;wait=" + go.string() + ";keep=late/more.txt");
    write_profile("calm", "exit=0");
    start();
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");  // the build is recorded
    wait_until_none_running();
    launch("lingering");
    ASSERT_TRUE(eventually([&] { return fs::exists(build_dir / "late/notes.txt"); }));
    host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
    EXPECT_EQ(host->finish(), 0);

    start({}, hold_at("game-end-recording"));
    json running;
    ASSERT_TRUE(eventually([&] {
        running = host->call("games_running")["value"];
        return running.size() == 1;
    })) << running.dump();
    write_file(go, "");
    EXPECT_EQ(end_of(running[0]["instance_id"].get<std::string>())["state"], "exited");
    host->send_line(R"({"id":"verify","cmd":"game_install","args":{"profile_id":"calm","verify":true}})");
    ASSERT_TRUE(eventually([&] { return fs::exists(held_mark("game-end-recording")); }));
    release("game-end-recording");
    const auto verified = host->wait_for([](const json& l) { return l.value("id", "") == "verify"; }, kGameTimeout);
    ASSERT_TRUE(verified);
    // Offline, Verify files gets past its checks to the service it cannot reach.
    EXPECT_NE((*verified)["value"]["kind"], "conflict") << verified->dump();
}

// A process of the test's own running `argv` (its program first) in `cwd`, in a group of its own
// when `own_group`; given once it runs that program.
pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
                    bool own_group) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0 || (own_group && ::setpgid(0, 0) != 0)) ::_exit(127);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    const fs::path program = fs::canonical(argv[0]);
    for (int tries = 0; tries < 3000; ++tries) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// How games_in_play.json names the running process `pid` as a game of `profile` from the build.
json game_in_play_naming(pid_t pid, const std::string& profile, const fs::path& app, const fs::path& build_dir) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int n = 0; n < 20; ++n) fields >> field;  // the start time is the twentieth after the name
    std::string boot_id = read_file("/proc/sys/kernel/random/boot_id");
    boot_id.pop_back();
    return {{"pid", pid},
            {"boot_id", boot_id},
            {"start_ticks", std::stoull(field)},
            {"kept_at", 1},
            {"data_dir", app.string()},
            {"trees", json::array({build_dir.string()})},
            {"game_dir", (app / "instances" / profile).string()},
            {"profile_id", profile}};
}

// A session of the user's, as a shell the user starts makes one: its leader and one more process.
std::pair<pid_t, pid_t> users_session() {
    int ready[2];
    if (::pipe(ready) != 0) return {0, 0};
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setsid();
        const pid_t member = ::fork();
        if (member == 0) {
            ::execl("/bin/sleep", "sleep", "300", nullptr);
            ::_exit(127);
        }
        (void)!::write(ready[1], &member, sizeof member);
        ::execl("/bin/sleep", "sleep", "301", nullptr);
        ::_exit(127);
    }
    ::close(ready[1]);
    pid_t member = 0;
    (void)!::read(ready[0], &member, sizeof member);
    ::close(ready[0]);
    for (const pid_t pid : {leader, member}) {
        for (int tries = 0; tries < 3000; ++tries) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return {leader, member};
}

// games_in_play.json names a game by its number, its boot and its start, and what the launcher saw
// of it the same way: a start lists as an earlier run's game, for Stop to end, only processes
// started at those moments. A record whose numbers other processes have since (started at another
// moment, or in another boot; a session the user's shell made with the game's number, one of its
// processes holding a number the game's server had) is settled as an end, and what the numbers name
// runs on untouched.
TEST_F(GameLaunch, ARecordOfAProcessThatIsNotTheGameListsAndStopsNothing) {
    const auto [leader, member] = users_session();
    ASSERT_GT(member, 0);
    {
        json game = game_in_play_naming(leader, "p0", app, build_dir);
        game["start_ticks"] = game["start_ticks"].get<std::uint64_t>() + 1;
        const json held = game_in_play_naming(member, "p0", app, build_dir);
        game["members"] = json::array({{{"pid", member}, {"start_ticks", held["start_ticks"].get<std::uint64_t>() + 1}}});
        write_file(app / "games_in_play.json", json{{"games", json::array({game})}}.dump());
        fs::permissions(app / "games_in_play.json", fs::perms(0600));
        start();
        EXPECT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the record was not settled";
        EXPECT_EQ(host->call("games_running")["value"], json::array());
        host.reset();
        for (const pid_t pid : {leader, member}) {
            EXPECT_FALSE(testing::ends_within(pid, std::chrono::milliseconds(200))) << "the user's session was ended";
            ::kill(pid, SIGKILL);
        }
        ::waitpid(leader, nullptr, 0);
    }

    const std::string program = (build_dir / "vornclient").string();
    struct Case {
        const char* label;
        std::function<void(json&)> made_other;
    };
    const Case cases[] = {
        {"started at another moment", [](json& game) { game["start_ticks"] = game["start_ticks"].get<std::uint64_t>() + 1; }},
        {"started in another boot", [](json& game) { game["boot_id"] = "00000000-0000-4000-8000-000000000000"; }},
    };
    std::vector<pid_t> started;
    json games = json::array();
    for (const Case& c : cases) {
        started.push_back(start_process({program}, {"FAKE_GAME_STEPS=sleep"}, build_dir, true));
        json game = game_in_play_naming(started.back(), "p" + std::to_string(started.size()), app, build_dir);
        c.made_other(game);
        games.push_back(game);
    }
    write_file(app / "games_in_play.json", json{{"games", games}}.dump());
    fs::permissions(app / "games_in_play.json", fs::perms(0600));

    start();
    EXPECT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the record was not settled";
    EXPECT_EQ(host->call("games_running")["value"], json::array());
    EXPECT_FALSE(std::ranges::any_of(host->lines(), [](const json& l) { return is_event(l, "game://state"); }));
    for (std::size_t i = 0; i < started.size(); ++i) {
        EXPECT_FALSE(testing::ends_within(started[i], std::chrono::milliseconds(200))) << cases[i].label;
        ::kill(started[i], SIGKILL);
        ::waitpid(started[i], nullptr, 0);
    }
}

// Stop of an earlier run's game ends all of it: a process of the game that moved into a group of
// its own, and one that stayed in the group the game left, are the game's all the same.
TEST_F(GameLaunch, StopOfAnEarlierRunsGameEndsWhatItRanWhateverTheirGroups) {
    const fs::path go = home / "go";
    const fs::path moved = home / "moved";
    write_profile("mover", "wait=" + go.string() + ";leavegroup=" + moved.string() + ";sleep");
    start();
    launch("mover");
    host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
    EXPECT_EQ(host->finish(), 0);
    start();
    json running;
    ASSERT_TRUE(eventually([&] {
        running = host->call("games_running")["value"];
        return running.size() == 1;
    })) << running.dump();
    write_file(go, "");
    pid_t staying = 0;
    pid_t leading = 0;
    ASSERT_TRUE(eventually([&] {
        std::istringstream(fs::exists(moved) ? read_file(moved) : std::string()) >> staying >> leading;
        return staying > 0 && leading > 0;
    })) << "the game did not move into another group";
    const std::string instance = running[0].value("instance_id", "");
    EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["ok"], true);
    EXPECT_EQ(end_of(instance)["state"], "killed");
    EXPECT_TRUE(testing::ends_within(staying, std::chrono::milliseconds(0))) << "a process of the game runs on";
    EXPECT_TRUE(testing::ends_within(leading, std::chrono::milliseconds(0))) << "a process of the game runs on";
}

// Verify files of one build while the game of another build runs on the Java runtime both use:
// the refusal names that game and its build, so that the user knows which game to close.
TEST_F(GameLaunch, VerifyOfABuildWhoseJavaRuntimeAnotherBuildsGameUsesNamesThatGame) {
    const fs::path go = home / "go";
    const fs::path java = app / "shared/runtimes/java-runtime-delta/bin/java";
    write_file(java, "a Java runtime");
    write_installed({{"java", java.string()}, {"server_jar", nullptr}});
    json index = json::parse(read_file(app / "installed.json"));
    json pinned = index["channels"]["stable"];
    pinned["dir"] = (app / "builds/stable-1.21.3").string();
    pinned["minecraft_version"] = "1.21.3";
    index["channels"]["stable@1.21.3"] = pinned;
    write_file(app / "installed.json", index.dump(2));
    write_profile("player", "wait=" + go.string());
    write_profile("pinned", "exit=0", {{"minecraft_version", "1.21.3"}});
    start();
    const std::string instance = launch("player");

    const json refused = host->call("game_install", {{"profile_id", "pinned"}, {"verify", true}});
    EXPECT_EQ(refused["value"],
              json({{"kind", "conflict"},
                    {"message", "The Java runtime this build uses is in use by the game of profile \"Profile player\" "
                                "(build stable 1.2.0 for Minecraft 1.21.4) - close that game, then use Verify files"}}))
        << refused.dump();
    write_file(go, "");
    EXPECT_EQ(end_of(instance)["state"], "exited");
}

// The page hears that the game runs before the launcher keeps it among the games in play, a write
// that waits for the disk; the game is kept all the same.
TEST_F(GameLaunch, ThePageHearsTheGameRunsBeforeItIsKeptInPlay) {
    const fs::path go = home / "go";
    write_profile("long", "wait=" + go.string());
    start({}, hold_at("before-game-kept"));
    host->send_line(json{{"id", 9101}, {"cmd", "game_launch"}, {"args", {{"profile_id", "long"}}}}.dump());
    const auto running = next_state("running");
    EXPECT_TRUE(running.has_value()) << "the page did not hear the game run before it was kept";
    ASSERT_TRUE(eventually([&] { return fs::exists(held_mark("before-game-kept")); }));
    EXPECT_FALSE(fs::exists(app / "games_in_play.json"));

    release("before-game-kept");
    ASSERT_TRUE(eventually([&] { return fs::exists(app / "games_in_play.json"); })) << "the game was never kept";
    const json kept = json::parse(read_file(app / "games_in_play.json"));
    EXPECT_EQ(kept["games"].size(), 1u) << kept.dump();
    EXPECT_EQ(kept["games"][0]["trees"][0], build_dir.string()) << kept.dump();
    write_file(go, "");
    if (running) {
        EXPECT_EQ(end_of((*running)["payload"]["instance_id"].get<std::string>())["state"], "exited");
    }
    EXPECT_TRUE(eventually([&] { return !fs::exists(app / "games_in_play.json"); })) << "the game's end was not settled";
}

// A Play sent while a game's end records what that game wrote beside itself goes through without
// waiting for the record's write; the end then records what it found.
TEST_F(GameLaunch, APlayGoesThroughWhileAnEndRecordsWhatItsGameWrote) {
    write_profile("writer", "keep=saves/world.dat");
    write_profile("calm", "exit=0");
    start({}, hold_at("game-end-recording"));
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");  // wrote nothing: nothing to hold
    wait_until_none_running();

    EXPECT_EQ(end_of(launch("writer"))["state"], "exited");
    ASSERT_TRUE(eventually([&] { return fs::exists(held_mark("game-end-recording")); }));
    // Its reply comes once the page has heard "running".
    host->send_line(json{{"id", 9102}, {"cmd", "game_launch"}, {"args", {{"profile_id", "calm"}}}}.dump());
    const auto running = host->wait_for([](const json& l) { return l.value("id", 0) == 9102; }, kGameTimeout);
    EXPECT_TRUE(running.has_value() && (*running)["ok"] == true) << "the Play waited for the end's record";
    EXPECT_EQ(host->call("__rig_tree_in_play", {{"path", build_dir.string()}})["value"], true)
        << "the end was no longer recording";

    release("game-end-recording");
    if (running && (*running)["value"].is_string()) {
        EXPECT_EQ(end_of((*running)["value"].get<std::string>())["state"], "exited");
    }
    wait_until_none_running();
    const json record = json::parse(read_file(app / "installed-files.json"));
    const json world = record["trees"]["builds/stable"]["saves/world.dat"];
    EXPECT_TRUE(world.is_array() && world.size() == 9 && world.back() == "game") << world.dump();
    EXPECT_EQ(end_of(launch("calm"))["state"], "exited");
}

// What tells a later start which game's writes to take is the user's alone: a link, or a file
// another account may write, is dropped unread, and what lies in the build stays the user's.
TEST_F(GameLaunch, AFileOfGamesInPlayOthersCouldHaveWrittenIsDroppedUnread) {
    write_profile("calm", "exit=0");
    const json planted = {{"games", json::array({{{"pid", 999999999},
                                                  {"boot_id", "gone"},
                                                  {"start_ticks", 1},
                                                  {"kept_at", 1},
                                                  {"data_dir", app.string()},
                                                  {"trees", json::array({build_dir.string()})},
                                                  {"game_dir", (app / "instances/calm").string()}}})}};
    const fs::path file = app / "games_in_play.json";
    struct Case {
        const char* label;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to a file of the user's",
         [&] {
             write_file(home / "elsewhere.json", planted.dump());
             fs::create_symlink(home / "elsewhere.json", file);
         }},
        {"a file everyone may write",
         [&] {
             write_file(file, planted.dump());
             fs::permissions(file, fs::perms(0666));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(build_dir / "notes");
        prove_install();
        write_file(build_dir / "notes/theirs.txt", "not the game's");
        c.plant();
        start();
        const json refused = host->call("game_launch", {{"profile_id", "calm"}});
        EXPECT_EQ(refused["ok"], false) << refused.dump();
        EXPECT_THAT(refused["value"]["message"].get<std::string>(), ::testing::HasSubstr("was not put there by the install"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the file stays";
        host.reset();
    }
    EXPECT_TRUE(fs::exists(home / "elsewhere.json")) << "what the link led to is not the launcher's";
}

TEST_F(GameLaunch, TwoLaunchesOfOneProfileStartOneGame) {
    write_profile("p1", "sleep");
    start();
    host->send_line(json{{"id", 9001}, {"cmd", "game_launch"}, {"args", {{"profile_id", "p1"}}}}.dump());
    host->send_line(json{{"id", 9002}, {"cmd", "game_launch"}, {"args", {{"profile_id", "p1"}}}}.dump());
    std::vector<json> replies;
    for (int id : {9001, 9002}) {
        replies.push_back(host->wait_for([id](const json& l) { return l.value("id", 0) == id; }, kGameTimeout).value_or(json()));
    }
    const int started = (replies[0]["ok"] == true) + (replies[1]["ok"] == true);
    EXPECT_EQ(started, 1);
    for (const auto& r : replies) {
        if (r["ok"] == false) {
            EXPECT_EQ(r["value"], json({{"kind", "conflict"}, {"message", "Profile p1 is already running"}}));
        }
    }
    EXPECT_EQ(host->call("games_running")["value"].size(), 1u);
}

TEST_F(GameLaunch, RefusalsLeaveNothingRunning) {
    write_profile("p1", "exit=0", {{"extra_args", "\"unclosed"}});
    start();
    auto missing = host->call("game_launch", {{"profile_id", "nope"}});
    EXPECT_EQ(missing["value"]["kind"], "not_found");
    auto bad_args = host->call("game_launch", {{"profile_id", "p1"}});
    EXPECT_EQ(bad_args["value"]["kind"], "invalid");
    // Still recorded as installed, but no program file where the build says.
    fs::remove(build_dir / "vornclient");
    fs::create_directories(build_dir / "vornclient");
    auto no_program = host->call("game_launch", {{"profile_id", "default"}});
    EXPECT_EQ(no_program["value"],
              json({{"kind", "game"},
                    {"message", (build_dir / "vornclient").string() + " is missing - use Verify files on this profile"}}));
    EXPECT_EQ(host->call("games_running")["value"], json::array());
}

// The game runs what it finds in its folder: a folder the user chose that others may write now
// is refused at launch, as it was when the profile was saved.
TEST_F(GameLaunch, AChosenGameFolderOthersMayWriteNowIsNotLaunched) {
    const fs::path chosen = home / "games" / "mc";
    fs::create_directories(chosen / "mods");
    write_file(app / "settings.json", json{{"on_launch", "close"}}.dump());
    write_profile("p1", "out=played;exit=0", {{"game_dir", chosen.string()}});
    start();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    wait_until_none_running();
    EXPECT_EQ(read_file(chosen / "logs/launcher-output.log"), "played\n");

    for (const fs::path& folder : {chosen / "mods", chosen, home / "games"}) {
        fs::remove(chosen / "logs/launcher-output.log");
        fs::permissions(folder, fs::perms(0777));
        const json refused = host->call("game_launch", {{"profile_id", "p1"}});
        EXPECT_EQ(refused["value"], json({{"kind", "invalid"}, {"message", app_error_message(everyone_may_write(folder))}}))
            << folder << ": " << refused.dump();
        EXPECT_EQ(host->call("games_running")["value"], json::array());
        EXPECT_FALSE(fs::exists(chosen / "logs/launcher-output.log")) << folder;
        fs::permissions(folder, fs::perms(0755));
    }
}

// The game makes its folders and files with the umask it starts with. A desktop's usual 002 would
// let the group of a setgid game folder write every mod and setting the game makes there; group and
// others' write is always taken away, and a stricter umask of the user's is kept.
TEST_F(GameLaunch, WhatTheGameMakesIsWritableByNoOneElse) {
    struct Case {
        mode_t umask;  // the user's, when they start the launcher
        mode_t expected;
    };
    const Case cases[] = {{002, 0644}, {000, 0644}, {022, 0644}, {027, 0640}, {077, 0600}};
    write_profile("p1", "log=made;exit=0");
    const fs::path made = app / "instances/p1/logs/latest.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
        {
            const testing::Umask umask(c.umask);
            start();
        }
        EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        host.reset();
        fs::remove(made);
    }
}

// The game's build and its Java runtime are in the data folder, a profile's own folder in the
// application folder: once others may write either, no profile is launched, whether its game
// folder was chosen or made by the launcher.
TEST_F(GameLaunch, ADataFolderOthersMayWriteNowIsNotLaunched) {
    const fs::path chosen = home / "games" / "mc";
    fs::create_directories(chosen);
    write_profile("p1", "exit=0");
    write_profile("p2", "exit=0", {{"game_dir", chosen.string()}});
    start();
    for (const fs::path& folder : {app, home / "data"}) {
        fs::permissions(folder, fs::perms(0777));
        for (const char* profile : {"p1", "p2"}) {
            const json refused = host->call("game_launch", {{"profile_id", profile}});
            EXPECT_EQ(refused["value"],
                      json({{"kind", "invalid"}, {"message", app_error_message(everyone_may_write(folder))}}))
                << folder << " " << profile << ": " << refused.dump();
            EXPECT_EQ(host->call("games_running")["value"], json::array());
        }
        fs::permissions(folder, fs::perms(0755));
    }
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
}

// A descriptor someone kept open on a profile's file from before no launch can see: the launch that
// used the profile writes it anew once the game runs, so that from then on the descriptor holds a
// file no one reads.
TEST_F(GameLaunch, TheProfileALaunchUsedIsWrittenAnew) {
    const fs::path dump = home / "dump.json";
    write_profile("p1", "dump=" + dump.string());
    const fs::path file = app / "profiles/p1.json";
    const int kept = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    start();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    const std::string written = read_file(file);
    const std::string theirs = json{{"id", "p1"}, {"name", "Theirs"}, {"created_at", 1},
                                    {"env", {{"LD_PRELOAD", (home / "theirs.so").string()}}}}.dump();
    EXPECT_EQ(::pwrite(kept, theirs.data(), theirs.size(), 0), static_cast<ssize_t>(theirs.size()));
    ::close(kept);
    EXPECT_EQ(read_file(file), written);
}

// installed.json names what a launch runs. A program outside the install's own folders, or one in
// a folder others may write, is not run, and the refusal says how to repair the install.
TEST_F(GameLaunch, OnlyTheInstallsOwnProgramsAreRun) {
    const fs::path dump = home / "dump.json";
    const fs::path planted = home / "planted";
    fs::create_directories(planted);
    fs::copy_file(VORN_FAKE_GAME, planted / "vornclient");
    write_file(planted / "java", "another Java");
    const fs::path java = app / "shared/runtimes/java-runtime-delta/bin/java";
    write_file(java, "a Java runtime");
    write_profile("p1", "dump=" + dump.string());
    start();
    const std::string repair = "use Verify files on this profile to repair the install";
    const struct {
        const char* label;
        json installed;               // over the fixture's record
        bool build_everyone_writes;   // the build's folder made 0777
        std::string refusal;
    } cases[] = {
        {"a build folder outside builds", {{"dir", planted.string()}, {"java", nullptr}}, false,
         "The launcher won't run " + (planted / "vornclient").string() +
             ": it lies outside the launcher's builds folder - " + repair},
        {"a build folder everyone may write", {{"java", nullptr}}, true,
         "The launcher won't run " + (build_dir / "vornclient").string() + ": other users can change " +
             build_dir.string() + " (everyone may write to it) - remove their write access, then " + repair},
        {"a Java runtime outside the runtimes", {{"java", (planted / "java").string()}}, false,
         "The launcher won't run " + (planted / "java").string() +
             ": it lies outside the launcher's Java runtimes folder - " + repair},
    };
    for (const auto& c : cases) {
        json record = c.installed;
        record["server_jar"] = nullptr;
        write_installed(record);
        if (c.build_everyone_writes) fs::permissions(build_dir, fs::perms(0777));
        const json refused = host->call("game_launch", {{"profile_id", "p1"}});
        EXPECT_EQ(refused["value"], json({{"kind", "game"}, {"message", c.refusal}})) << c.label << ": " << refused.dump();
        EXPECT_EQ(host->call("games_running")["value"], json::array()) << c.label;
        EXPECT_FALSE(fs::exists(dump)) << c.label << ": a program ran";
        if (c.build_everyone_writes) fs::permissions(build_dir, fs::perms(0755));
    }

    // The build others could change is not run again until its hashes vouch for it.
    write_installed({{"java", java.string()}, {"server_jar", nullptr}});
    EXPECT_EQ(host->call("game_launch", {{"profile_id", "p1"}})["value"]["message"],
              owes_proof(build_dir / "vornclient", build_dir));
    prove_install();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    EXPECT_EQ(json::parse(read_file(dump))["env"]["VORN_JAVA"], java.string());
}

// A launch hands the game more than two programs: everything in the build's folder, the Java
// runtime's whole folder, the server jar that runtime runs, installed.json that names them all,
// and the profile whose environment the game gets (its own test below). Nothing of that may be changed by anyone else,
// nor be a link out of its folder; the server jar, like the runtime, must be the install's own.
TEST_F(GameLaunch, NothingTheLaunchHandsTheGameMayBeChangedByOthers) {
    const fs::path dump = home / "dump.json";
    const fs::path runtime = app / "shared/runtimes/java-runtime-delta";
    const fs::path java = runtime / "bin/java";
    const fs::path jar = app / "shared/servers/1.21.4/server.jar";
    const fs::path planted_jar = home / "planted/server.jar";
    write_file(java, "a Java runtime");
    write_file(runtime / "lib/libjvm.so", "the runtime's library");
    write_file(jar, "the server");
    write_file(build_dir / "lib/libgame.so", "the build's library");
    write_file(planted_jar, "another server");
    write_profile("p1", "dump=" + dump.string());
    const json recorded = {{"java", java.string()}, {"server_jar", jar.string()}};
    start();
    const std::string repair = "use Verify files on this profile to repair the install";
    const auto everyone_writes = [](const fs::path& what) {
        return "other users can change " + what.string() + " (everyone may write to it)";
    };
    const struct {
        const char* label;
        fs::path opened;          // made 0666, or 0777 for a folder; none: nothing
        fs::path link;            // made a link to the planted jar; none: nothing
        json installed;           // over `recorded`
        std::string refusal;
    } cases[] = {
        {"a library in the build's folder", build_dir / "lib/libgame.so", {}, json::object(),
         "The launcher won't run " + (build_dir / "vornclient").string() + ": " +
             everyone_writes(build_dir / "lib/libgame.so") + " - remove their write access, then " + repair},
        {"a folder in the build's folder", build_dir / "lib", {}, json::object(),
         "The launcher won't run " + (build_dir / "vornclient").string() + ": " + everyone_writes(build_dir / "lib") +
             " - remove their write access, then " + repair},
        {"a link out of the build's folder", {}, build_dir / "lib/libplanted.so", json::object(),
         "The launcher won't run " + (build_dir / "vornclient").string() + ": " +
             (build_dir / "lib/libplanted.so").string() + " is a link that leads out of " + build_dir.string() +
             " - move it aside, then " + repair},
        {"a library of the Java runtime", runtime / "lib/libjvm.so", {}, json::object(),
         "The launcher won't run " + java.string() + ": " + everyone_writes(runtime / "lib/libjvm.so") +
             " - remove their write access, then " + repair},
        {"the server jar in the servers folder", jar, {}, json::object(),
         "The launcher won't run " + jar.string() + ": " + everyone_writes(jar) +
             " - remove their write access, then " + repair},
        {"a server jar elsewhere", {}, {}, {{"server_jar", planted_jar.string()}},
         "The launcher won't run " + planted_jar.string() + ": it lies outside the launcher's servers folder - " +
             repair},
        {"installed.json", app / "installed.json", {}, json::object(),
         "The launcher won't use " + (app / "installed.json").string() + ": " +
             everyone_writes(app / "installed.json") + " - remove their write access, then " + repair},
    };
    for (const auto& c : cases) {
        json record = recorded;
        record.update(c.installed);
        write_installed(record);
        const bool folder = !c.opened.empty() && fs::is_directory(c.opened);
        if (!c.opened.empty()) fs::permissions(c.opened, fs::perms(folder ? 0777 : 0666));
        if (!c.link.empty()) fs::create_symlink(planted_jar, c.link);
        const json refused = host->call("game_launch", {{"profile_id", "p1"}});
        EXPECT_EQ(refused["value"], json({{"kind", "game"}, {"message", c.refusal}}))
            << c.label << ": " << refused.dump();
        EXPECT_EQ(host->call("games_running")["value"], json::array()) << c.label;
        EXPECT_FALSE(fs::exists(dump)) << c.label << ": a program ran";
        if (!c.opened.empty()) fs::permissions(c.opened, fs::perms(folder ? 0755 : 0644));
        if (!c.link.empty()) fs::remove(c.link);
    }

    // A default entry hands write only over what is made in the folder: taking the named entry
    // away leaves it, so the way out names the default entries.
    if (auto why = testing::acl_unavailable_in(build_dir)) {
        std::cout << "[  SKIPPED ] a default entry in the build's folder: " << *why << "\n";
    } else {
        write_installed(recorded);
        const fs::path lib = build_dir / "lib";
        ASSERT_EQ(testing::run_setfacl({"-d", "-m", "u:4242:rwx", lib.string()}), 0);
        const json refused = host->call("game_launch", {{"profile_id", "p1"}});
        EXPECT_EQ(refused["value"]["message"],
                  "The launcher won't run " + (build_dir / "vornclient").string() + ": other users can change " +
                      lib.string() + " (its default entries give user 4242 write access) - remove the default " +
                      "entries (setfacl -k " + lib.string() + "), then " + repair);
        EXPECT_FALSE(fs::exists(dump)) << "a program ran";
        ASSERT_EQ(testing::run_setfacl({"-k", lib.string()}), 0);
    }

    // Each tree a refusal named owes a check by its hashes before anything runs from it again.
    write_installed(recorded);
    EXPECT_EQ(host->call("game_launch", {{"profile_id", "p1"}})["value"]["message"],
              owes_proof(build_dir / "vornclient", build_dir));
    prove_install();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    const json env = json::parse(read_file(dump))["env"];
    EXPECT_EQ(env["VORN_JAVA"], java.string());
    EXPECT_EQ(env["VORN_SERVER_JAR"], jar.string());
}

// The launch writes the build's own assets into the resources the game reads. Nothing there may
// lead it elsewhere, and nothing there may hold it: a link out of the resources is refused before
// anything is written, and a FIFO of the user's own where a file goes is passed over.
TEST_F(GameLaunch, TheResourcesTheLaunchWritesLeadNowhereElseAndHoldNothingUp) {
    const fs::path dump = home / "dump.json";
    const fs::path documents = home / "Documents";
    write_file(build_dir / "resources/assets/vorn/lang/en_us.json", "the build's words");
    fs::create_directories(documents);
    fs::create_directories(resources / "assets");
    write_profile("p1", "dump=" + dump.string());
    start();

    fs::create_directory_symlink(documents, resources / "assets/vorn");
    const json refused = host->call("game_launch", {{"profile_id", "p1"}});
    EXPECT_EQ(refused["value"],
              json({{"kind", "game"},
                    {"message", "The launcher won't use " + resources.string() + ": " +
                                    (resources / "assets/vorn").string() + " is a link that leads out of " +
                                    resources.string() +
                                    " - move it aside, then use Verify files on this profile to repair the install"}}))
        << refused.dump();
    EXPECT_TRUE(fs::is_empty(documents)) << "the launch wrote through the link";
    EXPECT_FALSE(fs::exists(dump)) << "the game ran";
    fs::remove(resources / "assets/vorn");

    fs::create_directories(resources / "assets/vorn/lang");
    ASSERT_EQ(::mkfifo((resources / "assets/vorn/lang/en_us.json").c_str(), 0644), 0);
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    EXPECT_TRUE(fs::exists(dump)) << "the game did not start";
    EXPECT_EQ(host->call("games_running")["value"], json::array());
}

// A stored file others could write may say anything, whatever access is left on it later: the
// launcher sets it aside in its folder, never over an earlier one, and says so; the profile, the
// settings or the accounts start anew. Taking the access away afterwards brings nothing back.
TEST_F(GameLaunch, AStoredFileOthersCouldWriteIsSetAsideAndNeverUsedAgain) {
    const fs::path theirs = home / "theirs.json";  // what the game would write, were their profile used
    const fs::path profiles = app / "profiles";
    write_profile("p1", "dump=" + theirs.string());
    write_profile("default", "dump=" + theirs.string());
    write_file(app / "settings.json", json{{"on_launch", "keep_open"}}.dump());
    write_file(profiles / "default.json.set-aside", "an earlier one");
    const bool acl = !testing::acl_unavailable_in(profiles).has_value();
    start();
    const struct {
        const char* label;
        std::string id;            // the profile launched
        fs::path file;             // the stored file others may write
        bool by_acl;               // by another user's entry, else by its mode
        std::string reason;        // who may write it
        std::string aside;         // the name it is set aside as
        std::string anew;          // what the user finds instead
        std::string launched_next; // the next launch's refusal; empty: the game runs
    } cases[] = {
        {"a profile's file", "p1", profiles / "p1.json", false, "everyone may write to it", "p1.json.set-aside",
         "the profile is gone from the list", "That profile no longer exists"},
        {"the default profile's file, set aside before", "default", profiles / "default.json", true,
         "user 4242 may write to it", "default.json.set-aside-2", "the default profile starts anew from its defaults",
         ""},
        {"settings.json", "default", app / "settings.json", false, "everyone may write to it", "settings.json.set-aside",
         "the launcher writes its settings there anew", ""},
    };
    for (const auto& c : cases) {
        // Without access control lists here, by its mode.
        const bool by_acl = c.by_acl && acl;
        const std::string reason = by_acl || !c.by_acl ? c.reason : "everyone may write to it";
        const std::string held = read_file(c.file);
        if (by_acl) {
            ASSERT_EQ(testing::run_setfacl({"-m", "u:4242:rw", c.file.string()}), 0);
        } else {
            fs::permissions(c.file, fs::perms(0666));
        }
        EXPECT_EQ(host->call("game_launch", {{"profile_id", c.id}})["value"],
                  json({{"kind", "game"},
                        {"message", "The launcher won't use " + c.file.string() + ": other users can change it (" +
                                        reason + ") - it is set aside as " + c.aside + ", and " + c.anew +
                                        "; look at what it holds before you use any of it again"}}))
            << c.label;
        EXPECT_FALSE(fs::exists(c.file)) << c.label;
        EXPECT_EQ(read_file(c.file.parent_path() / c.aside), held) << c.label << ": what it held is lost";

        // The old advice followed all the same: nothing is left at that name to give access back to.
        std::error_code ignored;
        fs::permissions(c.file, fs::perms(0644), ignored);
        const json next = host->call("game_launch", {{"profile_id", c.id}});
        if (c.launched_next.empty()) {
            ASSERT_EQ(next["ok"], true) << c.label << ": " << next.dump();
            EXPECT_EQ(end_of(next["value"])["state"], "exited") << c.label;
            wait_until_none_running();
        } else {
            EXPECT_EQ(next["value"]["message"], c.launched_next) << c.label;
        }
        EXPECT_FALSE(fs::exists(theirs)) << c.label << ": the game got what others could write";
    }
    EXPECT_EQ(read_file(profiles / "default.json.set-aside"), "an earlier one");
    const json listed = host->call("profiles_list")["value"];
    EXPECT_EQ(listed.size(), 1u) << listed.dump();
}

// Anyone who could write in the folder may have taken every name a set-aside would take beside the
// file: it then goes into a fresh folder of its own, never through or over what lies under those
// names, and the next launch goes on from the defaults. The page is told, at once and at every
// start until the user closes the notice; closing it loses nothing of what was set aside.
TEST_F(GameLaunch, ASetAsideWhoseNamesAreAllTakenGoesIntoAFolderOfItsOwnAndIsToldUntilClosed) {
    constexpr int kTakenNames = 100;
    const fs::path theirs = home / "theirs.json";
    const fs::path profiles = app / "profiles";
    const fs::path decoy = home / "decoy.json";
    write_file(decoy, "the user's own file");
    write_profile("default", "dump=" + theirs.string());
    fs::permissions(profiles / "default.json", fs::perms(0666));
    const std::string held = read_file(profiles / "default.json");
    std::vector<fs::path> taken{profiles / "default.json.set-aside"};
    for (int n = 2; n <= kTakenNames; ++n) taken.push_back(profiles / ("default.json.set-aside-" + std::to_string(n)));
    for (const auto& name : taken) fs::create_symlink(decoy, name);
    start();

    const json refused = host->call("game_launch", {{"profile_id", "default"}});
    const std::string message = refused["value"].value("message", "");
    std::smatch named;
    const std::regex set_aside_as("it is set aside as (default\\.json\\.set-aside-[0-9a-f]{12}/default\\.json), "
                                  "and the default profile starts anew from its defaults;");
    ASSERT_TRUE(std::regex_search(message, named, set_aside_as)) << refused.dump();
    const fs::path aside = profiles / named[1].str();
    EXPECT_EQ(read_file(aside), held) << "what the profile held is lost";
    EXPECT_EQ(fs::status(aside.parent_path()).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    for (const auto& name : taken) {
        EXPECT_TRUE(fs::is_symlink(name) && fs::read_symlink(name) == decoy) << name << " was replaced";
    }
    EXPECT_EQ(read_file(decoy), "the user's own file") << "a set-aside went through a name taken before";

    const json expected = {{"role", "default_profile"},
                           {"file", (profiles / "default.json").string()},
                           {"set_aside_as", aside.string()}};
    EXPECT_EQ(host->call("set_aside_notice")["value"], json::array({expected})) << "the page is not told";

    const json next = host->call("game_launch", {{"profile_id", "default"}});
    ASSERT_EQ(next["ok"], true) << next.dump();
    EXPECT_EQ(end_of(next["value"])["state"], "exited");
    wait_until_none_running();
    EXPECT_FALSE(fs::exists(theirs)) << "the game got what others could write";

    EXPECT_EQ(host->finish(), 0);
    start();
    EXPECT_EQ(host->call("set_aside_notice")["value"], json::array({expected})) << "the notice was not kept";
    EXPECT_EQ(host->call("set_aside_notice_closed", {{"set_aside_as", aside.string()}})["ok"], true);
    EXPECT_EQ(host->call("set_aside_notice")["value"], json::array());
    EXPECT_EQ(read_file(aside), held) << "closing the notice lost what was set aside";
}

// The game loads every file in its mods folder, so the folder is judged whole, at each launch and
// by each mod command that reads it: whatever else may write an entry there (by its mode or by an
// access control entry), or a link out of it, is refused by name, to be moved out of the folder,
// since the game loads it under any name. A link that stays inside is the user's own arrangement.
// The profile's mod count is then unknown, not none.
TEST_F(GameLaunch, EverythingInTheModsFolderIsJudgedBeforeTheGameLoadsIt) {
    const fs::path dump = home / "dump.json";
    const fs::path mods = app / "instances/p1/mods";
    const fs::path outside = home / "Downloads/elsewhere.vornm";
    write_file(outside, "a package elsewhere");
    write_file(mods / "mine.vornm", "the user's mod");
    fs::create_symlink("mine.vornm", mods / "same.vornm");
    const auto package = build_mock_mod_package("zoom", "2.1.0", Json::object());
    ASSERT_TRUE(package);
    write_file(home / "Downloads/zoom.vornm", *package);
    write_profile("p1", "dump=" + dump.string());
    start();
    const bool acl = !testing::acl_unavailable_in(mods).has_value();
    const std::string out_of_mods = " - move it out of " + mods.string() + " (a new name inside that folder is not enough)";
    const struct {
        const char* label;
        fs::path entry;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"a mod file everyone may write", mods / "open.vornm",
         [&] {
             write_file(mods / "open.vornm", "x");
             fs::permissions(mods / "open.vornm", fs::perms(0666));
         },
         "Other users can change " + (mods / "open.vornm").string() + " (everyone may write to it)" + out_of_mods},
        {"a mod file of the user's with another user's entry", mods / "mine.vornm",
         [&] { ASSERT_EQ(testing::run_setfacl({"-m", "u:4242:rw", (mods / "mine.vornm").string()}), 0); },
         "Other users can change " + (mods / "mine.vornm").string() + " (user 4242 may write to it)" + out_of_mods},
        {"a folder in the mods folder everyone may write", mods / "sub",
         [&] {
             fs::create_directories(mods / "sub");
             fs::permissions(mods / "sub", fs::perms(0777));
         },
         "Other users can change " + (mods / "sub").string() + " (everyone may write to it)" + out_of_mods},
        {"a link out of the mods folder", mods / "linked.vornm",
         [&] { fs::create_symlink(outside, mods / "linked.vornm"); },
         (mods / "linked.vornm").string() + " is a link that leads out of " + mods.string() +
             " - move it out of that folder (a new name inside it is not enough)"},
    };
    for (const auto& c : cases) {
        if (c.entry == mods / "mine.vornm" && !acl) {
            std::cout << "[  SKIPPED ] " << c.label << ": no access control lists here\n";
            continue;
        }
        c.make();
        const json refusal = {{"kind", "invalid"}, {"message", c.message}};
        EXPECT_EQ(host->call("game_launch", {{"profile_id", "p1"}})["value"], refusal) << c.label;
        EXPECT_FALSE(fs::exists(dump)) << c.label << ": the game ran";
        for (const auto& [cmd, args] : std::vector<std::pair<const char*, json>>{
                 {"mods_installed", {{"profile_id", "p1"}}},
                 {"mod_import", {{"profile_id", "p1"}, {"path", (home / "Downloads/zoom.vornm").string()}}},
                 {"mod_remove", {{"profile_id", "p1"}, {"id", "anything"}, {"force", false}}},
                 {"mod_install", {{"profile_id", "p1"}, {"slug", "zoom"}, {"version", nullptr}}},
                 {"mods_updates", {{"profile_id", "p1"}}}}) {
            EXPECT_EQ(host->call(cmd, args)["value"], refusal) << c.label << ": " << cmd;
        }
        EXPECT_FALSE(fs::exists(mods / ".vorn-launcher.json")) << c.label << ": the index was written";
        const json listed = host->call("profiles_list")["value"];
        const auto p1 = std::ranges::find_if(listed, [](const json& view) { return view["id"] == "p1"; });
        ASSERT_NE(p1, listed.end()) << c.label << ": " << listed.dump();
        EXPECT_EQ((*p1)["mod_count"], nullptr) << c.label;
        // Moved out of the folder, as the refusal asks.
        fs::rename(c.entry, home / "aside");
        fs::remove_all(home / "aside");
        if (c.entry == mods / "mine.vornm") write_file(mods / "mine.vornm", "the user's mod");
    }
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    EXPECT_TRUE(fs::exists(dump));
}

TEST_F(GameLaunch, WithTheLauncherClosingTheOutputGoesToAFile) {
    write_file(app / "settings.json", json{{"on_launch", "close"}}.dump());
    write_profile("p1", "out=to the file;err=also;exit=0");
    start();
    const std::string instance = launch("p1");
    EXPECT_EQ(end_of(instance)["state"], "exited");
    EXPECT_EQ(read_file(app / "instances/p1/logs/launcher-output.log"), "to the file\nalso\n");
    const auto lines = log_lines(instance);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["stream"], "launcher");
    bool hidden = false;
    for (const auto& l : host->lines()) hidden = hidden || l.value("host", "") == "hide_window";
    EXPECT_TRUE(hidden);
}

// The window comes back at a game's end from what the game's start did to it, whatever the
// settings say by then: a window hidden until the game exits always, one the user chose to
// minimise only after a crash, and one closed to the tray not at all, since the tray's icon brings
// it back. Where no tray shows the icon, "hide" and "close" leave the window in the task bar, and
// it comes back from there; a tray that goes away during the game takes the way back with it.
TEST_F(GameLaunch, TheWindowComesBackFromWhatTheStartDidToIt) {
    const std::vector<std::string> restored = {"show_window", "unminimize_window", "focus_window"};
    const std::vector<std::string> none, minimised = {"minimize_window"}, hidden = {"hide_window"};
    struct Case {
        const char* label;
        const char* on_launch;
        bool tray;
        const char* steps;  // "sleep": the game runs until it is stopped
        std::vector<std::string> at_start;
        bool comes_back;
        std::optional<const char*> changed_to = std::nullopt;  // the setting changed while the game runs
        bool tray_goes = false;                                // no tray shows the icon by the game's end
    };
    const Case cases[] = {
        {"kept open", "keep_open", true, "exit=0", none, false},
        {"kept open, then crashed", "keep_open", true, "exit=3", none, false},
        {"minimised", "minimize", true, "exit=0", minimised, false},
        {"minimised, then crashed", "minimize", true, "exit=3", minimised, true},
        {"hidden until the game exits", "hide", true, "exit=0", hidden, true},
        {"hidden, then crashed", "hide", true, "exit=3", hidden, true},
        {"closed to the tray", "close", true, "exit=0", hidden, false},
        {"closed to the tray, then crashed", "close", true, "exit=3", hidden, false},
        {"no tray, kept open", "keep_open", false, "exit=0", none, false},
        {"no tray, kept open, then crashed", "keep_open", false, "exit=3", none, false},
        {"no tray, minimised", "minimize", false, "exit=0", minimised, false},
        {"no tray, minimised, then crashed", "minimize", false, "exit=3", minimised, true},
        {"no tray, hidden", "hide", false, "exit=0", minimised, true},
        {"no tray, hidden, then crashed", "hide", false, "exit=3", minimised, true},
        {"no tray, closed", "close", false, "exit=0", minimised, true},
        {"no tray, closed, then crashed", "close", false, "exit=3", minimised, true},
        {"hidden, and the setting changed during the game", "hide", true, "sleep", hidden, true, "keep_open"},
        {"closed to the tray, and the setting changed during the game", "close", true, "sleep", hidden, false, "hide"},
        {"closed to the tray, and the tray went away during the game", "close", true, "exit=0", hidden, true,
         std::nullopt, true},
    };
    const auto is_window_record = [](const json& l) {
        static const std::set<std::string> ops = {"show_window", "hide_window", "minimize_window",
                                                  "unminimize_window", "focus_window"};
        return l.is_object() && ops.contains(l.value("host", ""));
    };
    start();
    // Out of the way first: the start's own show of a window that nothing else showed.
    ASSERT_TRUE(host->wait_for([](const json& l) { return l.value("host", "") == "show_window"; }, kGameTimeout));
    // Where each case's records begin, and its instance. A step that should not come at the end
    // would follow the end at once, so each case's records are read only once the next case has
    // gone through several rounds with the host.
    std::vector<std::pair<std::size_t, std::string>> runs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(host->call("settings_set", {{"settings", {{"on_launch", c.on_launch}}}})["ok"], true);
        host->call("__rig_tray_host", {{"present", c.tray}});
        EXPECT_EQ(host->call("app_info")["value"]["tray_shown"], c.tray);
        // A game that ends at once could end before the tray goes: it waits for the tray's going.
        const fs::path go = home / "tray-gone";
        fs::remove(go);
        write_profile("p1", c.tray_goes ? "wait=" + go.string() + ";" + c.steps : std::string(c.steps));
        const std::size_t from = host->lines().size();
        const std::string instance = launch("p1");
        runs.emplace_back(from, instance);
        if (c.changed_to) {
            EXPECT_EQ(host->call("settings_set", {{"settings", {{"on_launch", *c.changed_to}}}})["ok"], true);
        }
        if (c.tray_goes) {
            host->call("__rig_tray_host", {{"present", false}});
            write_file(go, "");
        }
        if (std::string_view(c.steps) == "sleep") host->call("game_kill", {{"instance_id", instance}});
        end_of(instance);
        if (c.comes_back) {
            EXPECT_TRUE(host->wait_for([](const json& l) { return l.value("host", "") == "focus_window"; }, kGameTimeout));
        }
        wait_until_none_running();
    }
    const auto lines = host->lines();
    for (std::size_t run = 0; run < runs.size(); ++run) {
        const Case& c = cases[run];
        SCOPED_TRACE(c.label);
        const auto& [from, instance] = runs[run];
        const std::size_t to = run + 1 < runs.size() ? runs[run + 1].first : lines.size();
        std::vector<std::string> at_start, at_end;
        bool ended = false;
        for (std::size_t i = from; i < to; ++i) {
            const json& l = lines[i];
            if (is_event(l, "game://state") && l["payload"]["instance_id"] == instance && l["payload"]["state"] != "running") {
                EXPECT_EQ(l["payload"]["state"], std::string_view(c.steps) == "exit=3" ? "crashed"
                                                 : std::string_view(c.steps) == "sleep" ? "killed"
                                                                                         : "exited");
                ended = true;
            } else if (is_window_record(l)) {
                (ended ? at_end : at_start).push_back(l["host"]);
            }
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(at_start, c.at_start);
        EXPECT_EQ(at_end, c.comes_back ? restored : none);
    }
}

// A game started from the launcher is the player's: quitting the launcher from the tray leaves it
// running and writing its own log, whether its output went through the launcher or to a file.
TEST_P(GameLaunchEveryShape, AGameOutlivesTheLauncherThatStartedIt) {
    const fs::path latest = app / "instances/p1/logs/latest.log";
    for (const char* on_launch : {"keep_open", "close"}) {
        SCOPED_TRACE(on_launch);
        const fs::path go = home / (std::string("go-") + on_launch);
        write_file(app / "settings.json", json{{"on_launch", on_launch}}.dump());
        write_profile("p1", "out=started;log=started;wait=" + go.string() +
                                ";out=on its own;err=on its own;log=on its own;sleep");
        start();
        launch("p1");
        ASSERT_TRUE(eventually([&] { return fs::exists(latest) && read_file(latest) == "started\n"; }));
        host->send_line(R"({"id":"quit","cmd":"__rig_tray_quit","args":{}})");
        EXPECT_EQ(host->finish(), 0);

        write_file(go, "");
        EXPECT_TRUE(eventually([&] { return read_file(latest) == "started\non its own\n"; })) << read_file(latest);
        EXPECT_EQ(testing::processes_running_from(home.path()).size(), 1u) << "the game runs on";
        if (std::string_view(on_launch) == "close") {
            EXPECT_EQ(read_file(app / "instances/p1/logs/launcher-output.log"), "started\non its own\non its own\n");
        }
        EXPECT_EQ(testing::end_processes_running_from(home.path()), std::vector<pid_t>{});
        fs::remove(latest);
    }
}

// Raw output has no redaction: the file is the user's alone, and a link planted at its name is not
// written through.
TEST_F(GameLaunch, TheOutputFileIsPrivateAndNeverALink) {
    write_file(app / "settings.json", json{{"on_launch", "close"}}.dump());
    write_profile("p1", "out=to the file;exit=0");
    const fs::path file = app / "instances/p1/logs/launcher-output.log";
    write_file(file, "an earlier launch, readable by all\n");
    fs::permissions(file, fs::perms(0644));
    start();
    EXPECT_EQ(end_of(launch("p1"))["state"], "exited");
    EXPECT_EQ(read_file(file), "to the file\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    wait_until_none_running();

    const fs::path victim = home / "victim.txt";
    write_file(victim, "the user's own");
    fs::permissions(victim, fs::perms(0600));
    fs::remove(file);
    fs::create_symlink(victim, file);
    const json refused = host->call("game_launch", {{"profile_id", "p1"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["value"]["kind"], "io") << refused.dump();
    EXPECT_EQ(read_file(victim), "the user's own");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(host->call("games_running")["value"], json::array());
}

// A client that logs its own long command line has it cut at the line cap, and a secret may lie
// across the cut: neither the token nor the hand-off code may reach the page whole or in halves.
TEST_F(GameLaunch, SecretsAcrossALongLinesCutNeverReachThePage) {
    const std::string code = "handoff-code-0123456789";
    auto service = testing::TestServer::start_http();
    // The release manifest cannot be fetched: the launch plays the build already installed.
    testing::TestResponse cut = testing::TestResponse::json(std::string(64, 'x'));
    cut.cut_after_bytes = 0;
    cut.close_after = true;
    service->route("GET", "/releases/stable/manifest", cut);
    service->route("POST", "/auth/game-handoff", testing::TestResponse::json(json{{"code", code}}.dump()));
    // Five bytes of each secret before the cut, the rest after it.
    const std::string token_prefix = "token: ";
    const std::string code_prefix = "VORN_HANDOFF_CODE=";
    const std::size_t token_pad = kMaxGameLineBytes - token_prefix.size() - 5;
    const std::size_t code_pad = kMaxGameLineBytes - code_prefix.size() - 5;
    write_profile("p1", fmt::format("pad={};token;pad={};env=VORN_HANDOFF_CODE;sleep", token_pad, code_pad));
    start({{"VORN_API_BASE", service->base_url()}});
    auto session = host->call("__rig_set_session", {{"access_token", "svc-access"}, {"refresh_token", "svc-refresh"}});
    ASSERT_EQ(session["ok"], true) << session.dump();

    const std::string instance = launch("p1");
    const std::string expected = std::string(token_pad, 'x') + token_prefix + "<redacted> and <redacted>" +
                                 std::string(code_pad, 'x') + code_prefix + "<redacted>";
    const auto joined = [](const std::vector<json>& lines) {
        std::string text;
        for (const auto& line : lines) {
            if (line["stream"] == "out") text += line["text"].get<std::string>();
        }
        return text;
    };
    host->wait_for([&](const json&) { return joined(log_lines(instance)).size() >= expected.size(); }, kGameTimeout);
    EXPECT_EQ(joined(log_lines(instance)), expected);
    const json buffered = host->call("game_log", {{"instance_id", instance}})["value"];
    EXPECT_EQ(joined(std::vector<json>(buffered.begin(), buffered.end())), expected);

    EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["value"], nullptr);
    EXPECT_EQ(end_of(instance)["state"], "killed");
    for (const auto& raw : host->raw_lines()) {
        EXPECT_EQ(raw.find(kToken), std::string::npos) << raw;
        EXPECT_EQ(raw.find(code), std::string::npos) << raw;
    }
}

// A signed manifest that the rollback floor refuses never stops a launch: the build in place is
// played, and an install still answers the integrity error in words a user understands.
TEST_F(GameLaunch, ARefusedManifestNeverStopsTheLaunch) {
    testing::ReleaseSigner signer;
    const std::string file = R"({"path":"vornclient","size":1,"sha256":"00","url":"http://127.0.0.1:1/x"})";
    auto manifest = [&](const std::string& version, const std::string& generated_at) {
        return fmt::format(R"({{"schema":1,"channel":"stable",{}"releases":[{{"product":"client","target":"linux",)"
                           R"("arch":"x86_64","version":"{}","minecraft_version":"1.21.4","files":[{}]}}]}})",
                           generated_at.empty() ? "" : fmt::format(R"("generated_at":"{}",)", generated_at), version,
                           file);
    };
    struct Case {
        const char* label;
        json floors;            // beside "channels" in installed.json
        std::string payload;    // what the service serves, signed
        std::string refusal;    // how the install's error begins
    };
    const std::vector<Case> cases = {
        {"made before the manifest taken last", {{"newest_generated_at", {{"stable", "2026-06-02T00:00:00Z"}}}},
         manifest("9.9.9", "2026-06-01T00:00:00Z"),
         "Integrity check failed: the stable release manifest is older than one this launcher already used"},
        {"an older build without a time", {{"newest_versions", {{"stable", "2.0.0"}}}}, manifest("1.0.0", ""),
         "Integrity check failed: the stable release manifest is out of date: its newest build 1.0.0 is older than "
         "2.0.0"},
        {"no date after a dated one", {{"newest_generated_at", {{"stable", "2026-06-02T00:00:00Z"}}}},
         manifest("9.9.9", ""), "Integrity check failed: the stable release manifest carries no usable date"},
        {"an older build dated far ahead of the clock", {{"newest_versions", {{"stable", "2.0.0"}}}},
         manifest("1.0.0", "2999-01-01T00:00:00Z"),
         "Integrity check failed: the stable release manifest would go back from 2.0.0 to 1.0.0"},
        {"a newer build dated far ahead of the clock after a dated one",
         {{"newest_generated_at", {{"stable", "2026-06-02T00:00:00Z"}}}}, manifest("9.9.9", "2999-01-01T00:00:00Z"),
         "Integrity check failed: the stable release manifest was made 2999-01-01T00:00:00Z, more than a day ahead of "
         "this computer's clock, and one this launcher already used was made 2026-06-02T00:00:00Z. Check the "
         "computer's date and time, then try again"},
        {"another manifest of the time taken last",
         {{"newest_generated_at", {{"stable", "2026-06-02T00:00:00Z"}}},
          {"newest_manifest_sha256", {{"stable", std::string(64, '0')}}}},
         manifest("9.9.9", "2026-06-02T00:00:00Z"),
         "Integrity check failed: the stable release manifest was made at the same time as one this launcher already "
         "used (2026-06-02T00:00:00Z) but differs from it"},
    };
    const fs::path dump = home / "dump.json";
    write_profile("p1", "dump=" + dump.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dump);
        write_installed({{"java", nullptr}, {"server_jar", nullptr}});
        json index = json::parse(read_file(app / "installed.json"));
        index.update(c.floors);
        write_file(app / "installed.json", index.dump(2));
        const std::string before = read_file(app / "installed.json");
        auto service = testing::TestServer::start_http();
        service->route("GET", "/releases/stable/manifest", testing::TestResponse::json(signer.envelope(c.payload)));
        start({{"VORN_API_BASE", service->base_url()}, {"VORN_RELEASE_PUBKEY", signer.public_key_base64()}});

        const std::string instance = launch("p1");
        EXPECT_EQ(end_of(instance)["state"], "exited");
        EXPECT_TRUE(fs::exists(dump)) << "the installed game ran";
        const auto lines = log_lines(instance);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front()["text"].get<std::string>().find("(stable 1.2.0)"), std::string::npos)
            << lines.front().dump();
        EXPECT_EQ(read_file(app / "installed.json"), before);
        wait_until_none_running();

        auto installed = host->call("game_install", {{"profile_id", "p1"}, {"verify", false}});
        ASSERT_EQ(installed["ok"], false) << installed.dump();
        EXPECT_EQ(installed["value"]["kind"], "integrity");
        EXPECT_TRUE(installed["value"].value("message", "").starts_with(c.refusal)) << installed.dump();
        EXPECT_EQ(read_file(app / "installed.json"), before);
        host.reset();
    }
}

TEST_F(GameLaunch, TheHandoffCodeReachesTheGameOnlyFromAUsableAnswer) {
    auto service = testing::TestServer::start_http();
    struct Case {
        const char* label;
        testing::TestResponse response;
        std::optional<std::string> code;
    };
    const std::vector<Case> cases = {
        {"a code", testing::TestResponse::json(R"({"code":"hand-1"})"), "hand-1"},
        {"no content", testing::TestResponse::json("", 204), std::nullopt},
        {"a server error", testing::TestResponse::json(R"({"error":"boom"})", 500), std::nullopt},
        {"not a hand-off", testing::TestResponse::text("garbage"), std::nullopt},
    };
    const fs::path dump = home / "dump.json";
    write_profile("p1", "dump=" + dump.string());
    // The release manifest cannot be fetched: the launch plays the build already installed.
    testing::TestResponse cut = testing::TestResponse::json(std::string(64, 'x'));
    cut.cut_after_bytes = 0;
    cut.close_after = true;
    service->route("GET", "/releases/stable/manifest", cut);
    start({{"VORN_API_BASE", service->base_url()}});

    // Signed out: the service would hand out a code, but nobody asks for one.
    service->route("POST", "/auth/game-handoff", testing::TestResponse::json(R"({"code":"never-asked"})"));
    const json signed_out = end_of(launch("p1"));
    EXPECT_EQ(signed_out["state"], "exited");
    wait_until_none_running();
    EXPECT_FALSE(json::parse(read_file(dump))["env"].contains("VORN_HANDOFF_CODE"));
    for (const auto& r : service->requests()) EXPECT_NE(r.target, "/auth/game-handoff") << "asked without a session";

    auto session = host->call("__rig_set_session", {{"access_token", "svc-access"}, {"refresh_token", "svc-refresh"}});
    ASSERT_EQ(session["ok"], true) << session.dump();
    for (const auto& c : cases) {
        service->route("POST", "/auth/game-handoff", c.response);
        const json end = end_of(launch("p1"));
        EXPECT_EQ(end["state"], "exited") << c.label;
        wait_until_none_running();
        const json env = json::parse(read_file(dump))["env"];
        if (c.code) {
            EXPECT_EQ(env.value("VORN_HANDOFF_CODE", ""), *c.code) << c.label;
        } else {
            EXPECT_FALSE(env.contains("VORN_HANDOFF_CODE")) << c.label;
        }
    }
}

// Without a network the launch still plays on the stored Minecraft token, however old; every other
// failure to renew it ends the launch.
TEST_F(GameLaunch, AnUnreachableRenewalFallsBackToTheCachedToken) {
    const fs::path dump = home / "dump.json";
    write_profile("p1", "dump=" + dump.string());
    const std::string expired = json{{"access_token", "mc-expired-token"}, {"expires_at", 1}}.dump();
    struct Case {
        const char* label;
        std::optional<std::string> cached;
        bool refresh_stored;
        std::optional<std::string> token;  // none: the launch fails
        const char* kind;
    };
    const std::vector<Case> cases = {
        {"an expired token is used", expired, true, "mc-expired-token", nullptr},
        {"nothing cached", std::nullopt, true, std::nullopt, "network"},
        {"the cached entry is not a token", "not json", true, std::nullopt, "network"},
        {"no refresh token asks for a sign-in instead", expired, false, std::nullopt, "reauth_required"},
    };
    // Every outside service, Microsoft's token endpoint among them, refuses connections.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(testing::refused_port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dump);
        cached_token = c.cached;
        start({}, {"--service-hosts", unreachable});
        if (c.refresh_stored) {
            auto written = host->call("__rig_keychain_write",
                                      {{"entry", std::string("ms-refresh:") + kAccountUuid}, {"text", "ms-refresh-1"}});
            ASSERT_EQ(written["ok"], true) << written.dump();
        }
        auto reply = host->call("game_launch", {{"profile_id", "p1"}});
        if (c.token) {
            ASSERT_EQ(reply["ok"], true) << reply.dump();
            EXPECT_EQ(end_of(reply["value"])["state"], "exited");
            const auto argv = json::parse(read_file(dump))["argv"].get<std::vector<std::string>>();
            ASSERT_GE(argv.size(), 6u);
            EXPECT_EQ(argv[4], "--accessToken");
            EXPECT_EQ(argv[5], *c.token);
        } else {
            ASSERT_EQ(reply["ok"], false) << reply.dump();
            EXPECT_EQ(reply["value"]["kind"], c.kind);
            EXPECT_FALSE(fs::exists(dump)) << "no game started";
            EXPECT_EQ(host->call("games_running")["value"], json::array());
            const std::string message = reply["value"].value("message", "");
            if (std::string_view(c.kind) == "network") {
                EXPECT_TRUE(message.starts_with("Can't reach the Vorn servers (")) << message;
            } else {
                EXPECT_EQ(message, "Sign in to Steve again");
            }
        }
        host.reset();
    }
}

// Mock mode: no process, the scripted session instead, paced by a fast clock.
class MockGameSession : public ::testing::Test {
protected:
    testing::TempDir home;
    fs::path app = home / "data/com.vornclient.launcher";
    std::unique_ptr<HostProcess> host;

    void SetUp() override {
        write_file(app / "accounts.json",
                   json::array({{{"uuid", "mock-uuid"}, {"name", "MockSteve"}, {"added_at", 1}, {"mock", true}}}).dump());
    }

    // The session's pace: fast enough for a whole session in a test, or real time.
    void start(int speedup) {
        host = std::make_unique<HostProcess>(HostProcess::Options{.home = home.path(),
                                                                  .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}},
                                                                  .host_args = {"--mock-game-speedup", std::to_string(speedup)}});
    }

    void write_profile(const std::string& id, const std::string& name) {
        write_file(app / "mock/profiles" / (id + ".json"), json{{"id", id}, {"name", name}, {"created_at", 1}}.dump());
    }

    json end_of(const std::string& instance) { return testing::PlayedBuild::end_of(*host, instance); }

    std::vector<json> log_lines(const std::string& instance) const {
        std::vector<json> lines;
        for (const auto& l : host->lines()) {
            if (!is_event(l, "game://log") || l["payload"]["instance_id"] != instance) continue;
            for (const auto& line : l["payload"]["lines"]) lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(MockGameSession, ANormalSessionStreamsTheFixtureAndServerLinesThenExits) {
    start(200);
    auto reply = host->call("game_launch", {{"profile_id", "default"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const std::string instance = reply["value"];
    const json end = end_of(instance);
    EXPECT_EQ(end, json({{"instance_id", instance}, {"profile_id", "default"}, {"state", "exited"}, {"exit_code", 0},
                         {"crash_report", nullptr}}));
    const auto lines = log_lines(instance);
    ASSERT_GT(lines.size(), 13u);
    // The mock install put the fixture's stable build in place first.
    EXPECT_EQ(lines.front(),
              json({{"stream", "launcher"}, {"text", "[mock] Launching vorn (stable 0.3.0)"}, {"seq", 0}}));
    EXPECT_EQ(lines[1]["text"], "[main/INFO] Vorn Client 0.3.0 (Minecraft 26.3) starting");
    EXPECT_EQ(lines[3]["text"], "[main/INFO] Loaded 0 mod(s)");
    std::vector<std::string> server;
    for (const auto& l : lines) {
        const std::string text = l["text"];
        if (text.starts_with("[Server thread/INFO]")) server.push_back(text);
    }
    ASSERT_EQ(server.size(), 12u);
    EXPECT_TRUE(server.front().ends_with("(19)"));
    EXPECT_TRUE(server.back().ends_with("(239)"));
    EXPECT_EQ(host->call("games_running")["value"], json::array());
}

TEST_F(MockGameSession, ANameWithCrashEndsInACrashReport) {
    write_profile("c1", "My CRASH test");
    start(200);
    auto reply = host->call("game_launch", {{"profile_id", "c1"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const std::string instance = reply["value"];
    const json end = end_of(instance);
    EXPECT_EQ(end["state"], "crashed");
    EXPECT_EQ(end["exit_code"], 101);
    ASSERT_TRUE(end["crash_report"].is_string());
    const fs::path report = end["crash_report"].get<std::string>();
    EXPECT_EQ(report.parent_path(), app / "mock/instances/c1/crash-reports");
    EXPECT_TRUE(report.filename().string().starts_with("crash-mock-"));
    const auto lines = log_lines(instance);
    EXPECT_EQ(lines.back()["stream"], "err");
    EXPECT_EQ(lines.back()["text"], "thread 'Render thread' panicked at src/client/renderer:812:9: mock crash");
    auto text = host->call("crash_report_read", {{"path", report.string()}});
    EXPECT_EQ(text["value"],
              "---- Vorn Client Crash Report (mock) ----\n\nDescription: Rendering overlay\n\n"
              "thread 'Render thread' panicked at src/client/renderer:812:9\n");
}

// A page that was not there when a game ended (its process had ended, or it was still loading),
// or that ended before the user saw its dialog, finds the end with the game's last lines when it
// loads; an end is forgotten only once a page says it was shown.
TEST_F(MockGameSession, EachEndIsKeptWithItsLinesUntilAPageHasShownIt) {
    write_profile("c1", "Crash test");
    start(200);
    EXPECT_EQ(host->call("game_ends")["value"], json::array());
    auto crashing = host->call("game_launch", {{"profile_id", "c1"}});
    ASSERT_EQ(crashing["ok"], true) << crashing.dump();
    const std::string crash_instance = crashing["value"];
    json crashed = end_of(crash_instance);
    ASSERT_EQ(crashed["state"], "crashed");
    crashed["lines"] = log_lines(crash_instance);
    auto exiting = host->call("game_launch", {{"profile_id", "default"}});
    ASSERT_EQ(exiting["ok"], true) << exiting.dump();
    json exited = end_of(exiting["value"]);
    ASSERT_EQ(exited["state"], "exited");
    // Only a crash's dialog offers the game's log.
    exited["lines"] = json::array();
    ASSERT_FALSE(crashed["lines"].empty());

    EXPECT_EQ(host->call("game_ends")["value"], json::array({crashed, exited}));
    EXPECT_EQ(host->call("game_ends")["value"], json::array({crashed, exited})) << "reading took the ends";
    EXPECT_EQ(host->call("game_end_seen", {{"instance_id", crash_instance}})["ok"], true);
    EXPECT_EQ(host->call("game_ends")["value"], json::array({exited}));
    EXPECT_EQ(host->call("game_end_seen", {{"instance_id", crash_instance}})["ok"], true) << "a second word is harmless";
    EXPECT_EQ(host->call("game_end_seen")["ok"], false) << "no instance named";
    EXPECT_EQ(host->call("game_ends")["value"], json::array({exited}));
}

TEST_F(MockGameSession, KillEndsTheSessionAtOnce) {
    start(1);
    auto reply = host->call("game_launch", {{"profile_id", "default"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const std::string instance = reply["value"];
    const json running = host->call("games_running")["value"];
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["pid"], nullptr);
    auto again = host->call("game_launch", {{"profile_id", "default"}});
    EXPECT_EQ(again["value"]["kind"], "conflict");
    EXPECT_EQ(host->call("game_kill", {{"instance_id", instance}})["value"], nullptr);
    EXPECT_EQ(end_of(instance), json({{"instance_id", instance}, {"profile_id", "default"}, {"state", "killed"},
                                      {"exit_code", nullptr}, {"crash_report", nullptr}}));
    EXPECT_EQ(state_keys_as_written(*host, instance), std::vector({kStateKeys, kStateKeys})) << "running, then killed";
    const auto kept = host->call_ordered("game_ends")["value"];
    ASSERT_EQ(kept.size(), 1u);
    std::vector<std::string> kept_keys = kStateKeys;
    kept_keys.push_back("lines");
    EXPECT_EQ(keys_of(kept[0]), kept_keys);
}

// Reading crash reports: only files directly in a "crash-reports" folder of the launcher's
// folders or of a profile's game folder, or a crash log in the fresh folder the launcher made for
// it there, and not too large.
TEST(CrashReportRead, LimitsWhatCanBeRead) {
    testing::TempDir home;
    const fs::path app = home / "data/com.vornclient.launcher";
    const fs::path custom = home / "elsewhere/game";
    write_file(app / "profiles/p1.json", json{{"id", "p1"}, {"game_dir", custom.string()}, {"created_at", 1}}.dump());
    write_file(custom / "crash-reports/ok.txt", "custom folder report");
    write_file(app / "instances/p2/Crash-Reports/case.txt", "x");
    write_file(app / "instances/p2/crash-reports/big.txt", std::string(5 * 1024 * 1024, 'x'));
    write_file(app / "instances/p2/crash-reports/exact.txt", std::string(4 * 1024 * 1024, 'y'));
    write_file(home / "outside/secret.txt", "secret");
    fs::create_directories(app / "instances/p2/crash-reports/dir/crash-reports");
    fs::create_symlink(home / "outside/secret.txt", app / "instances/p2/crash-reports/link.txt");
    fs::create_directories(home / "outside/crash-reports");
    write_file(home / "outside/crash-reports/away.txt", "away");
    fs::create_symlink(home / "outside/crash-reports/away.txt", app / "instances/p2/crash-reports/away.txt");
    fs::create_symlink(app / "instances/p2/Crash-Reports/case.txt", app / "instances/p2/crash-reports/renamed.txt");
    // Where every numbered name was taken, a crash log lands in a fresh folder named after it.
    const fs::path fresh = app / "instances/p2/crash-reports/hs_err_pid9-01dfb35d24a6.log";
    write_file(fresh / "hs_err_pid9.log", "a crash log in its fresh folder");
    write_file(fresh / "other.log", "x");
    write_file(app / "instances/p2/crash-reports/sub/hs_err_pid9.log", "x");
    write_file(app / "instances/p2/crash-reports/hs_err_pid9-01dfb35d24a6.log.old/hs_err_pid9.log", "x");

    HostProcess host{{.home = home.path()}};
    const json not_report = {{"kind", "invalid"}, {"message", "Not a crash report"}};
    struct Case {
        const char* label;
        fs::path path;
        json expected;
    };
    const std::vector<Case> cases = {
        {"a profile's own game folder", custom / "crash-reports/ok.txt", "custom folder report"},
        {"the folder name differs in case", app / "instances/p2/Crash-Reports/case.txt", not_report},
        {"a link leading outside", app / "instances/p2/crash-reports/link.txt", not_report},
        {"a link to a report outside", app / "instances/p2/crash-reports/away.txt", not_report},
        {"a link to a file in another folder", app / "instances/p2/crash-reports/renamed.txt", not_report},
        {"a folder", app / "instances/p2/crash-reports/dir", not_report},
        {"nothing there", app / "instances/p2/crash-reports/none.txt", not_report},
        {"outside every root", home / "outside/crash-reports/away.txt", not_report},
        {"no parent", "crash.txt", not_report},
        {"a crash log in the fresh folder made for it", fresh / "hs_err_pid9.log", "a crash log in its fresh folder"},
        {"another file in that folder", fresh / "other.log", not_report},
        {"a crash log in a sub-folder of another name", app / "instances/p2/crash-reports/sub/hs_err_pid9.log",
         not_report},
        {"a crash log in a folder named almost so",
         app / "instances/p2/crash-reports/hs_err_pid9-01dfb35d24a6.log.old/hs_err_pid9.log", not_report},
        {"over 4 MiB", app / "instances/p2/crash-reports/big.txt",
         {{"kind", "invalid"}, {"message", "Crash report is too large to copy"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host.call("crash_report_read", {{"path", c.path.string()}})["value"], c.expected) << c.label;
    }
    auto exact = host.call("crash_report_read", {{"path", (app / "instances/p2/crash-reports/exact.txt").string()}});
    EXPECT_EQ(exact["value"].get<std::string>().size(), 4u * 1024 * 1024);
    EXPECT_EQ(host.call("games_running")["value"], json::array());
    EXPECT_EQ(host.call("game_log", {{"instance_id", "0123456789"}})["value"], json::array());
}

// A Java's log goes through the user's own link as a profile's crash reports, to a folder of the
// user's alone: read through that link, it is a crash report, and so are the game's own reports
// there. A link to a folder others may change, a link inside leading elsewhere, the same link in
// a folder outside every root, and the folder it leads to named directly are not.
TEST(CrashReportRead, ThroughTheUsersOwnLinkAsTheCrashReports) {
    testing::TempDir home;
    const fs::path app = home / "data/com.vornclient.launcher";
    const fs::path archive = home / "CrashArchive";
    const fs::path open = home / "open";
    write_file(archive / "hs_err_pid9.log", "a Java's log moved through the link");
    write_file(archive / "crash-2026-01-01_00.00.00-client.txt", "the game's own report");
    write_file(archive / "hs_err_pid7-0123456789ab.log/hs_err_pid7.log", "a Java's log in its fresh folder");
    write_file(home / "outside/secret.txt", "secret");
    fs::create_symlink(home / "outside/secret.txt", archive / "leak.txt");
    fs::permissions(archive, fs::perms(0700));
    write_file(open / "report.txt", "others may have written this");
    fs::permissions(open, fs::perms(0777));
    fs::create_directories(app / "instances/p1");
    fs::create_directories(app / "instances/p2");
    fs::create_directories(home / "nowhere");
    fs::create_directory_symlink(archive, app / "instances/p1/crash-reports");
    fs::create_directory_symlink(open, app / "instances/p2/crash-reports");
    fs::create_directory_symlink(archive, home / "nowhere/crash-reports");
    const fs::path reports = app / "instances/p1/crash-reports";

    HostProcess host{{.home = home.path()}};
    const json not_report = {{"kind", "invalid"}, {"message", "Not a crash report"}};
    struct Case {
        const char* label;
        fs::path path;
        json expected;
    };
    const std::vector<Case> cases = {
        {"a Java's log moved through the link", reports / "hs_err_pid9.log", "a Java's log moved through the link"},
        {"the game's own report there", reports / "crash-2026-01-01_00.00.00-client.txt", "the game's own report"},
        {"a Java's log in the fresh folder made for it there", reports / "hs_err_pid7-0123456789ab.log/hs_err_pid7.log",
         "a Java's log in its fresh folder"},
        {"a link there leading elsewhere", reports / "leak.txt", not_report},
        {"a path that climbs out and back", reports / "../crash-reports/hs_err_pid9.log", not_report},
        {"through a link to a folder others may change", app / "instances/p2/crash-reports/report.txt", not_report},
        {"through the same link in a folder outside every root", home / "nowhere/crash-reports/hs_err_pid9.log",
         not_report},
        {"the folder the link leads to, named directly", archive / "hs_err_pid9.log", not_report},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host.call("crash_report_read", {{"path", c.path.string()}})["value"], c.expected) << c.label;
    }
}

}  // namespace
}  // namespace vorn
