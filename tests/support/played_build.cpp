/*
 * Builds a launcher's data folder on disk and drives a host process over it. The usual order is
 * seed, write_profile, optionally prove, then start and play; move ends the host it is given. The
 * file writers derive their paths from the one home folder, and the host is started on that same
 * home. Waiting is done on the lines the host sends or by polling it, and a failed wait for a
 * game's end or a restart is recorded as a test failure. Pause points work through a small shell
 * script and two mark files in the home folder.
 */
#include "support/played_build.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/install_records.h"
#include "support/test_server.h"
#include "support/text_files.h"

namespace vorn::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How often a settling end is asked after, and how many times.
constexpr auto kSettlePoll = std::chrono::milliseconds(20);
constexpr int kSettlePolls = 200;

// Any state other than "running" counts as an end. The event name is tested first because other
// lines need not have a payload, and reading an absent key of a const json is not allowed.
bool is_end(const json& line) {
    return line.value("event", "") == "game://state" && line["payload"]["state"] != "running";
}

}  // namespace

// Each path is built from the member before it, so the members must stay declared in the order
// home_, data_, build_dir_. The parameter has been moved from by the time data_ is set, which is
// why home_ is read there.
PlayedBuild::PlayedBuild(fs::path home)
    : home_(std::move(home)), data_(home_ / "data/com.vornclient.launcher"), build_dir_(data_ / "builds/stable") {}

std::string shape_name(GameShape shape) { return shape == GameShape::Compiled ? "Compiled" : "StartScript"; }

void PrintTo(GameShape shape, std::ostream* out) { *out << shape_name(shape); }

void PlayedBuild::seed(const fs::path& fake_game, const json& build_extra, GameShape shape) const {
    fs::create_directories(build_dir_);
    // copy_file throws when its target already exists, so a home can be seeded only once;
    // write_installed is the way to change the build's entry afterwards.
    if (shape == GameShape::Compiled) {
        fs::copy_file(fake_game, build_dir_ / "vornclient");
    } else {
        // Not exec: the shell stays the launcher's child, and the client the shell's.
        fs::create_directories(build_dir_ / "bin");
        fs::copy_file(fake_game, build_dir_ / "bin/client");
        write_file(build_dir_ / "vornclient", "#!/bin/sh\n\"$(dirname \"$0\")/bin/client\" \"$@\"\n");
        fs::permissions(build_dir_ / "vornclient", fs::perms(0755));
    }
    write_file(data_ / "accounts.json",
               json::array({{{"uuid", kPlayerUuid}, {"name", "Steve"}, {"added_at", 1}}}).dump());
    // The nulls are defaults that build_extra may replace. They are added here and not in
    // write_installed, so a later direct call of that method leaves both members out unless its
    // argument names them.
    json extra = {{"java", nullptr}, {"server_jar", nullptr}};
    extra.update(build_extra);
    write_installed(extra);
}

void PlayedBuild::write_installed(const json& build_extra) const {
    json build = {
        {"channel", "stable"}, {"version", "1.2.0"}, {"minecraft_version", "1.21.4"}, {"asset_index", "19"},
        {"dir", build_dir_.string()}, {"executable", "vornclient"},
        {"resources_dir", (data_ / "shared/versions/1.21.4/resources").string()}, {"installed_at", 1700000000},
    };
    // The update is shallow: a member in build_extra replaces the whole default of that name, and
    // new names are added. The file is rebuilt from the defaults each time, so changes from an
    // earlier call are not carried over.
    build.update(build_extra);
    write_file(data_ / "installed.json", json{{"channels", {{"stable", build}}}}.dump(2));
}

void PlayedBuild::write_profile(const std::string& id, const std::string& steps, const json& extra) const {
    json profile = {{"id", id}, {"name", "Profile " + id}, {"created_at", 1}, {"env", {{"FAKE_GAME_STEPS", steps}}}};
    // An "env" in extra replaces the whole object, so it must bring its own FAKE_GAME_STEPS if the
    // steps are still wanted.
    profile.update(extra);
    write_file(data_ / "profiles" / (id + ".json"), profile.dump());
}

void PlayedBuild::prove(const std::vector<fs::path>& roots) const { record_install_as_proven(data_, roots); }

std::string PlayedBuild::cached_token_text(const std::string& token) {
    return json{{"access_token", token}, {"expires_at", 4102444800}}.dump();
}

std::unique_ptr<HostProcess> PlayedBuild::start(Start options) const {
    // try_emplace keeps a VORN_API_BASE that the caller has set.
    options.env.try_emplace("VORN_API_BASE", "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1");
    auto host = std::make_unique<HostProcess>(HostProcess::Options{.home = home_,
                                                                   .env = std::move(options.env),
                                                                   .host_args = std::move(options.host_args),
                                                                   .run_under = std::move(options.run_under),
                                                                   .program = std::move(options.program)});
    // The token goes in through the running host, and before the host is handed out, so that it is
    // in place for the test's first launch.
    if (options.cached_token) {
        auto written = host->call("__rig_keychain_write",
                                  {{"entry", std::string("mc-token:") + kPlayerUuid}, {"text", *options.cached_token}});
        EXPECT_EQ(written["ok"], true) << written.dump();
    }
    return host;
}

json PlayedBuild::play(HostProcess& host, const std::string& profile) const {
    const json reply = host.call("game_launch", {{"profile_id", profile}});
    // A string value is the instance id of a started game. Anything else is returned at once,
    // since there is no end to wait for.
    if (reply["ok"] == true && reply["value"].is_string()) {
        end_of(host, reply["value"].get<std::string>());
        wait_until_settled(host);
    }
    return reply;
}

json PlayedBuild::end_of(HostProcess& host, const std::string& instance) {
    const auto end = host.wait_for(
        [&](const json& l) { return is_end(l) && l["payload"]["instance_id"] == instance; }, kPlayTimeout);
    EXPECT_TRUE(end.has_value()) << "no end reported for " << instance;
    return end ? (*end)["payload"] : json();
}

void PlayedBuild::wait_until_settled(HostProcess& host) const {
    // The two loops run in this order: first the table of running games must empty, then the
    // build's folder must be out of play. Each sleeps at most 200 times 20 ms, about 4 seconds,
    // and then goes on without a failure.
    for (int i = 0; i < kSettlePolls && !host.call("games_running")["value"].empty(); ++i) {
        std::this_thread::sleep_for(kSettlePoll);
    }
    for (int i = 0;
         i < kSettlePolls && host.call("__rig_tree_in_play", {{"path", build_dir_.string()}})["value"] == true; ++i) {
        std::this_thread::sleep_for(kSettlePoll);
    }
}

json PlayedBuild::move(HostProcess& host, const fs::path& to) {
    const json reply = host.call("data_dir_move", {{"path", to.string()}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    json last;
    const auto is_progress = [](const json& l) { return l.value("event", "") == "datadir://progress"; };
    // The time limit applies to each wait, not to the whole move, so a slow move may go on as long
    // as progress keeps coming. Only "done" is followed by a restart, so a "failed" move skips
    // that wait.
    while (auto line = host.wait_for(is_progress, kPlayTimeout)) {
        last = (*line)["payload"];
        if (last["phase"] == "done" || last["phase"] == "failed") break;
    }
    if (last["phase"] == "done") {
        EXPECT_TRUE(host.wait_for([](const json& l) { return l.value("host", "") == "restart"; }, kPlayTimeout))
            << "no restart after the move";
    }
    host.finish();
    return last;
}

std::vector<std::string> launcher_lines(const HostProcess& host, const std::string& instance) {
    std::vector<std::string> said;
    for (const nlohmann::json& l : host.lines()) {
        if (l.value("event", "") != "game://log" || l["payload"]["instance_id"] != instance) continue;
        for (const nlohmann::json& line : l["payload"]["lines"]) {
            if (line["stream"] == "launcher") said.push_back(line["text"]);
        }
    }
    return said;
}

std::vector<std::string> hold_at_pause_point(const fs::path& home, const std::string& point) {
    const fs::path program = home / "pause-points";
    // The script gets the point's name as its first argument and exits at once for other names.
    // For its own it creates the .held file, then looks for the .go file every 0.02 seconds; the
    // inner "$0" is that file's path, passed after the sh -c text. The .go file is not removed, so
    // later visits pass straight through. Paths and point stand in single quotes, so neither may
    // contain one.
    write_file(program, "#!/bin/sh\n[ \"$1\" = '" + point + "' ] || exit 0\ntouch '" +
                            pause_point_held(home, point).string() +
                            "'\nexec timeout 60 sh -c 'until [ -e \"$0\" ]; do sleep 0.02; done' '" +
                            (home / (point + ".go")).string() + "'\n");
    fs::permissions(program, fs::perms(0700));
    return {"--pause-points", program.string()};
}

fs::path pause_point_held(const fs::path& home, const std::string& point) { return home / (point + ".held"); }

void release_pause_point(const fs::path& home, const std::string& point) { write_file(home / (point + ".go"), ""); }

}  // namespace vorn::testing
