#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;

// How long a host that should show its window may take, its start included, on a busy machine.
constexpr auto kHostPatience = std::chrono::seconds(30);
// The launcher shows its window this long after its setup.
constexpr auto kDelayedShow = std::chrono::seconds(3);
// How much later than that a show may come by the host's own clock. Load delays the start of the
// hosts and the reading of their lines by seconds, but a timer that has run out waits for a thread
// by far less; a show this late was held up.
constexpr auto kShowLateness = std::chrono::seconds(4);

bool is_record(const json& line, const char* what) { return line.is_object() && line.value("host", "") == what; }

TEST(Startup, AppInfoReflectsEnvironmentAndArguments) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        json expected;  // members checked
    };
    const Case cases[] = {
        {"defaults", {}, {}, {{"mock", false}, {"dev_tools", false}, {"start_minimized", false}}},
        {"dev mock run", {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}, {}, {{"mock", true}, {"dev_tools", true}}},
        {"mock without dev", {{"VORN_MOCK", "1"}}, {}, {{"mock", false}}},
        {"minimised start", {}, {"--minimized"}, {{"start_minimized", true}}},
        {"minimised in capitals does not count", {}, {"--Minimized"}, {{"start_minimized", false}}},
        {"blank keys", {{"VORN_MS_CLIENT_ID", " "}, {"VORN_UPDATER_PUBKEY", ""}},
         {},
         {{"ms_configured", false}, {"updater_configured", false}, {"release_key_configured", true}}},
        {"placeholder domain", {{"VORN_DOMAIN", "  "}}, {}, {{"domain", "vorn.invalid"}, {"web_base", "https://vorn.invalid"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir home;
        HostProcess host({.home = home.path(), .env = c.env, .host_args = {}, .launcher_args = c.args});
        auto reply = host.call("app_info");
        ASSERT_TRUE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["value"]["platform"], "linux-x86_64");
        EXPECT_EQ(reply["value"]["version"], "0.1.19");
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(reply["value"][key], value) << key;
        EXPECT_EQ(host.finish(), 0);
    }
}

TEST(Startup, UnknownCommandsAreRefusedByName) {
    testing::TempDir home;
    HostProcess host({.home = home.path()});
    for (const char* name : {"App_info", "app_info ", "settings"}) {
        auto reply = host.call(name);
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["value"], std::string("Command ") + name + " not found");
    }
    EXPECT_EQ(host.finish(), 0);
}

TEST(Startup, FirstRunAppliesTheLoginEntryOnce) {
    testing::TempDir home;
    fs::path app_dir;
    {
        HostProcess host({.home = home.path()});
        host.call("app_info");
        EXPECT_EQ(host.finish(), 0);
        app_dir = host.data_home() / "com.vornclient.launcher";
        auto entry = host.config_home() / "autostart/com.vornclient.launcher.desktop";
        EXPECT_NE(read_file(entry).find("--minimized"), std::string::npos);
        EXPECT_NE(read_file(app_dir / "settings.json").find("\"autostart_applied\": true"), std::string::npos);
        // Later starts leave the login entry alone, even when the user removed it.
        fs::remove(entry);
    }
    HostProcess again({.home = home.path()});
    again.call("app_info");
    EXPECT_EQ(again.finish(), 0);
    EXPECT_FALSE(fs::exists(again.config_home() / "autostart/com.vornclient.launcher.desktop"));
    for (const char* folder : {"builds", "shared/assets", "shared/versions", "profiles", "instances", "cache"}) {
        EXPECT_TRUE(fs::is_directory(app_dir / folder)) << folder;
    }
    EXPECT_NE(read_file(app_dir / "data_location.json").find(app_dir.string()), std::string::npos);
}

TEST(Startup, PortableDataFolderBesideTheProgram) {
    testing::TempDir home;
    fs::path program_dir = home / "apps/vorn";
    fs::create_directories(program_dir);
    HostProcess host({.home = home.path(), .host_args = {"--program-dir", program_dir.string()}});
    host.call("app_info");
    EXPECT_EQ(host.finish(), 0);
    EXPECT_TRUE(fs::is_directory(program_dir / "VornClient-data/builds"));
    auto pointer = read_file(host.data_home() / "com.vornclient.launcher/data_location.json");
    EXPECT_NE(pointer.find("VornClient-data"), std::string::npos);
}

// Installs, launches and mod listings refuse a data folder that others may change: a program in a
// folder everyone may write keeps its data in the application folder, where they work.
TEST(Startup, PortableDataFolderOthersMayChangeIsPassedOver) {
    testing::TempDir home;
    fs::path program_dir = home / "games/VornClient";
    fs::create_directories(program_dir);
    fs::permissions(home / "games", fs::perms(0777));
    HostProcess host({.home = home.path(), .host_args = {"--program-dir", program_dir.string()}});
    const fs::path app_dir = host.data_home() / "com.vornclient.launcher";
    EXPECT_EQ(host.call("data_dir_info")["value"]["path"], app_dir.string());
    const json mods = host.call("mods_installed", {{"profile_id", "default"}});
    EXPECT_EQ(mods["ok"], true) << mods.dump();
    EXPECT_EQ(mods["value"], json::array());
    EXPECT_EQ(host.finish(), 0);
    EXPECT_FALSE(fs::exists(program_dir / "VornClient-data"));
    EXPECT_EQ(json::parse(read_file(app_dir / "data_location.json")), json({{"path", app_dir.string()}}));
}

TEST(Startup, WindowShowsAfterTheDelayUnlessMinimisedToATray) {
    using std::chrono::milliseconds;
    testing::TempDir home;
    HostProcess normal({.home = home / "a"});
    HostProcess minimised({.home = home / "b", .launcher_args = {"--minimized"}});
    // Where no tray shows the icon, a hidden launcher would be out of reach.
    HostProcess no_tray({.home = home / "c", .host_args = {"--no-tray-host"}, .launcher_args = {"--minimized"}});
    EXPECT_TRUE(minimised.call("app_info")["value"]["start_minimized"].get<bool>());

    // A busy machine may take seconds to start the three hosts and to hand over their lines: the
    // delay is measured from each one's own setup, by the times the host took itself.
    const auto setup_of = [](HostProcess& host) {
        auto setup = host.wait_for([](const json& l) { return is_record(l, "setup"); }, kHostPatience);
        if (!setup) throw std::runtime_error("the host recorded no setup");
        return std::pair{milliseconds((*setup)["began_at_ms"].get<std::int64_t>()),
                         milliseconds((*setup)["ended_at_ms"].get<std::int64_t>())};
    };
    for (auto [label, host] : {std::pair{"a normal start", &normal}, std::pair{"minimised with no tray", &no_tray}}) {
        SCOPED_TRACE(label);
        const auto [began, ended] = setup_of(*host);
        const auto shown = host->wait_for([](const json& l) { return is_record(l, "show_window"); }, kHostPatience);
        ASSERT_TRUE(shown) << "the window was never shown";
        const milliseconds at((*shown)["at_ms"].get<std::int64_t>());
        EXPECT_GE((at - began).count(), milliseconds(kDelayedShow).count()) << "ms from setup's start to the show";
        EXPECT_LE((at - ended).count(), milliseconds(kDelayedShow + kShowLateness).count())
            << "ms from setup's end to the show";
    }

    // Held to the same time: had the minimised host shown its window, the show would be in by then.
    const std::chrono::steady_clock::time_point latest_show(setup_of(minimised).second + kDelayedShow + kShowLateness);
    const auto left = std::chrono::duration_cast<milliseconds>(latest_show - std::chrono::steady_clock::now());
    EXPECT_FALSE(minimised.wait_for([](const json& l) { return is_record(l, "show_window"); },
                                    std::max(left, milliseconds(0))));
    EXPECT_EQ(normal.finish(), 0);
    EXPECT_EQ(minimised.finish(), 0);
    EXPECT_EQ(no_tray.finish(), 0);
}

// The page words its settings by whether a tray shows the icon: it reads the state with the
// launcher's facts and follows each change through "tray://changed".
TEST(Startup, ThePageLearnsWhetherATrayShowsTheIconAndEachChange) {
    const auto changed_to = [](bool shown) {
        return [shown](const json& l) {
            return l.value("event", "") == "tray://changed" && l["payload"] == json{{"shown", shown}};
        };
    };
    const auto any_change = [](const json& l) { return l.value("event", "") == "tray://changed"; };
    // An event goes out before the answer of the call that caused it, so once the answer is in,
    // the lines at hand tell all.
    constexpr auto kAtHand = std::chrono::milliseconds(0);
    for (const bool host_at_start : {true, false}) {
        SCOPED_TRACE(host_at_start ? "a tray host at start" : "no tray host at start");
        testing::TempDir home;
        HostProcess host({.home = home.path(),
                          .host_args = host_at_start ? std::vector<std::string>{} : std::vector<std::string>{"--no-tray-host"}});
        EXPECT_EQ(host.call("app_info")["value"]["tray_shown"], host_at_start);

        host.call("__rig_tray_host", {{"present", host_at_start}});
        EXPECT_FALSE(host.wait_for(any_change, kAtHand)) << "nothing changed, so nothing is said";

        for (const bool present : {!host_at_start, host_at_start}) {
            host.call("__rig_tray_host", {{"present", present}});
            EXPECT_TRUE(host.wait_for(changed_to(present), kAtHand)) << present;
            EXPECT_EQ(host.call("app_info")["value"]["tray_shown"], present);
        }
        EXPECT_EQ(host.finish(), 0);
    }
}

// A data folder the launcher cannot use, or cannot even make (a path under a file, an unplugged
// disk's), must not keep it from starting, or Settings, where the data folder is moved, could not be
// reached: the run keeps its data in the application folder, the pointer stays for a later start,
// and the page learns which folder and why, in the system's words.
// The settings and the accounts are read once, at the start, and kept for the whole run: one that
// others could write is set aside before it is read, so that taking their access away later brings
// nothing of what they wrote into use.
TEST(Startup, StoredFilesOthersCouldWriteAreSetAsideBeforeTheStartReadsThem) {
    testing::TempDir home;
    const fs::path app_dir = home / "data/com.vornclient.launcher";
    write_file(app_dir / "settings.json", json{{"on_launch", "close"}, {"ui_scale", 150}}.dump());
    write_file(app_dir / "accounts.json", "{}");
    fs::permissions(app_dir / "settings.json", fs::perms(0666));

    HostProcess host({.home = home.path()});
    EXPECT_EQ(host.call("settings_get")["value"]["ui_scale"], 100) << "what others could write was read";
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(json::parse(read_file(app_dir / "settings.json.set-aside"))["ui_scale"], 150)
        << "what the file held is lost";
    EXPECT_TRUE(fs::exists(app_dir / "accounts.json")) << "the user's own file was set aside too";
}

// Each of the two is judged on its own before it is read: one set aside lets the other through no
// more than a launch would. The page is told of both, at this start and every later one, until the
// user closes each notice.
TEST(Startup, BothStoredFilesOthersCouldWriteAreSetAsideAtOneStartAndNeitherIsRead) {
    testing::TempDir home;
    const fs::path app_dir = home / "data/com.vornclient.launcher";
    const std::string planted = "0b5ee2b1c0b94d5f9a56b1a1c2d3e4f5";
    const std::string settings = json{{"ui_scale", 150}, {"selected_account", planted}}.dump();
    const std::string accounts = json::array({{{"uuid", planted}, {"name", "Planted"}, {"added_at", 1}}}).dump();
    write_file(app_dir / "settings.json", settings);
    write_file(app_dir / "accounts.json", accounts);
    for (const char* name : {"settings.json", "accounts.json"}) fs::permissions(app_dir / name, fs::perms(0666));
    const json told = json::array(
        {{{"role", "settings"}, {"file", (app_dir / "settings.json").string()},
          {"set_aside_as", (app_dir / "settings.json.set-aside").string()}},
         {{"role", "accounts"}, {"file", (app_dir / "accounts.json").string()},
          {"set_aside_as", (app_dir / "accounts.json.set-aside").string()}}});

    {
        HostProcess host({.home = home.path()});
        EXPECT_EQ(host.call("settings_get")["value"]["ui_scale"], 100) << "what others could write was read";
        EXPECT_EQ(host.call("mc_accounts")["value"], json::array()) << "what others could write was read";
        EXPECT_EQ(host.call("set_aside_notice")["value"], told);
        EXPECT_EQ(host.finish(), 0);
    }
    EXPECT_EQ(read_file(app_dir / "settings.json.set-aside"), settings) << "what the file held is lost";
    EXPECT_EQ(read_file(app_dir / "accounts.json.set-aside"), accounts) << "what the file held is lost";

    HostProcess again({.home = home.path()});
    EXPECT_EQ(again.call("set_aside_notice")["value"], told) << "the notice went before it was closed";
    EXPECT_EQ(again.call("set_aside_notice_closed", {{"set_aside_as", told[0]["set_aside_as"]}})["ok"], true);
    EXPECT_EQ(again.call("set_aside_notice")["value"], json::array({told[1]}));
    EXPECT_EQ(again.finish(), 0);
}

TEST(Startup, ADataFolderItCannotUseLeavesTheStartOnTheApplicationFolder) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> spoil;  // <home>/VornData
        const char* named;                           // the data folder the pointer names, under <home>
        const char* reason;
    };
    const Case cases[] = {
        {"a file where a subfolder should be",
         [](const fs::path& data) {
             fs::create_directories(data);
             write_file(data / "builds", "not a folder");
         },
         "VornData", "Not a directory"},
        {"a folder the user may not write",
         [](const fs::path& data) {
             fs::create_directories(data / "shared");
             fs::permissions(data, fs::perms(0555));
         },
         "VornData", "Permission denied"},
        {"a folder under a plain file, which cannot be made",
         [](const fs::path& data) { write_file(data, "a plain file"); }, "VornData/vorn-data", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string_view(c.reason) == "Permission denied" && ::geteuid() == 0) continue;  // root writes anyway
        testing::TempDir home;
        c.spoil(home / "VornData");
        const fs::path data = home / c.named;
        const fs::path app_dir = home / "data/com.vornclient.launcher";
        const std::string pointer = json{{"path", data.string()}}.dump();
        write_file(app_dir / "data_location.json", pointer);

        HostProcess host({.home = home.path()});
        const json info = host.call("app_info");
        ASSERT_EQ(info["ok"], true) << info.dump();
        EXPECT_EQ(info["value"]["unusable_data_dir"], json({{"path", data.string()}, {"reason", c.reason}}))
            << info.dump();
        EXPECT_EQ(host.call("data_dir_info")["value"]["path"], app_dir.string());
        EXPECT_EQ(host.finish(), 0);
        EXPECT_EQ(read_file(app_dir / "data_location.json"), pointer);
        std::error_code ec;
        fs::permissions(home / "VornData", fs::perms(0755), ec);
    }
}

// A move ends in a restart in place: the process stays, with a new program image. Here a shell
// writes what a move leaves, naming the process it is, then becomes the host. The start takes what
// the move left before any page asks, so that no later start finds it.
TEST(Startup, TheStartAfterAMoveKeepsTheOfflineChoiceOnlyInPlace) {
    struct Case {
        const char* label;
        const char* process;  // as the shell writes it; none: no move
        bool offline_chosen;
    };
    const Case cases[] = {
        {"a restart in place of a user gone on offline", "$$", true},
        {"a start of the user's own after a restart that failed", "1", false},
        {"a start after no move", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir home;
        const fs::path app_dir = home / "data/com.vornclient.launcher";
        fs::create_directories(app_dir);
        fs::permissions(app_dir, fs::perms(0700));
        std::vector<std::string> run_under;
        if (c.process != nullptr) {
            const std::string script = std::string("umask 077 && printf '{\"process\": %s, \"offline_chosen\": true}' ") +
                                       c.process + " > \"$0/data_move_done.json\" && exec \"$@\"";
            run_under = {"/bin/sh", "-c", script, app_dir.string()};
        }

        HostProcess host({.home = home.path(), .run_under = run_under});
        EXPECT_EQ(host.call("app_info")["ok"], true);
        EXPECT_FALSE(fs::exists(fs::symlink_status(app_dir / "data_move_done.json"))) << "left for a later start";
        EXPECT_EQ(host.call("auth_restore")["value"]["offline_chosen"], c.offline_chosen);
        EXPECT_EQ(host.call("auth_restore")["value"]["offline_chosen"], c.offline_chosen) << "a page loaded again";
        EXPECT_EQ(host.finish(), 0);
    }
}

TEST(Startup, UnusableApplicationFolderIsFatal) {
    testing::TempDir home;
    fs::create_directories(home / "data");
    std::ofstream(home / "data/com.vornclient.launcher") << "a file where the folder should be";
    HostProcess host({.home = home.path()});
    EXPECT_EQ(host.finish(), 1);
}

}  // namespace
}  // namespace vorn
