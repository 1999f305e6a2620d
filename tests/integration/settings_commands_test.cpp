/*
 * Drives a running host process over its JSON line protocol and checks what the settings and mock
 * mode commands answer, what they keep and what they do to the login entry. Each test has a
 * temporary home of its own, so nothing saved in one reaches another. A reply carries `ok` and a
 * `value` holding either the result or the error, and the tests then read the state back through
 * `settings_get` or `app_info` instead of relying on the reply alone. Persistence is checked by
 * starting a second host on the same home.
 */
#include <gtest/gtest.h>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;

class SettingsCommands : public ::testing::Test {
protected:
    testing::TempDir home;
    // Declared after `home` because it is built from that path; members are destroyed in reverse,
    // so the folder also outlives the host.
    HostProcess host{{.home = home.path()}};
    fs::path entry() { return host.config_home() / "autostart/com.vornclient.launcher.desktop"; }
};

TEST_F(SettingsCommands, AKeyGivenTwiceIsRefusedAsTheCallWroteIt) {
    // Sent as raw text because a json object holds one value per key: built with `call`, the
    // second `ui_scale` would be gone before it was sent.
    host.send_line(R"({"id":901,"cmd":"settings_set","args":{"settings":{"ui_scale":110,"ui_scale":120}}})");
    // The reply is picked out by its id; a line without one yields null, which never equals 901.
    auto reply = host.wait_for([](const json& line) { return line.value("id", json()) == 901; }, std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    EXPECT_FALSE((*reply)["ok"].get<bool>()) << reply->dump();
    EXPECT_NE((*reply)["value"].get<std::string>().find("duplicate field `ui_scale`"), std::string::npos) << reply->dump();
    // Neither 110 nor 120 was kept: the value is still the default.
    EXPECT_EQ(host.call("settings_get")["value"]["ui_scale"], 100);
}

TEST_F(SettingsCommands, SetNormalisesAndKeepsTheLaunchersOwnFields) {
    auto defaults = host.call("settings_get")["value"];
    EXPECT_EQ(defaults["ui_scale"], 100);
    EXPECT_EQ(defaults["autostart_applied"], true);  // the first run applied the login entry

    // Three outcomes in one call: 500 is brought down to 130, `mock_mode` and `autostart_applied`
    // keep the launcher's values whatever is sent, and `language` is the page's to change.
    auto saved = host.call("settings_set", {{"settings", {{"ui_scale", 500}, {"mock_mode", true},
                                                           {"autostart_applied", false}, {"language", "de"}}}});
    ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
    EXPECT_EQ(saved["value"]["ui_scale"], 130);
    EXPECT_EQ(saved["value"]["mock_mode"], false);
    EXPECT_EQ(saved["value"]["autostart_applied"], true);
    EXPECT_EQ(host.call("settings_get")["value"], saved["value"]);

    // An empty object resets everything the page owns.
    auto reset = host.call("settings_set", {{"settings", json::object()}})["value"];
    EXPECT_EQ(reset["language"], "system");
    EXPECT_EQ(reset["ui_scale"], 100);
    EXPECT_EQ(reset["autostart_applied"], true);
}

TEST_F(SettingsCommands, InvalidSettingsChangeNothing) {
    // Saved first so that damage would show: the default language is "system", so finding "de" at
    // the end proves that no refused call wrote or reset anything.
    host.call("settings_set", {{"settings", {{"language", "de"}}}});
    // 70000 does not fit a u16 (at most 65535) and is refused, while 500 in the test above fits
    // and is adjusted. Leaving out `settings` is an error too, unlike passing an empty object,
    // which resets.
    const std::pair<json, const char*> cases[] = {
        {{{"settings", {{"ui_scale", 70000}}}},
         "invalid args `settings` for command `settings_set`: invalid value: integer `70000`, expected u16"},
        {{{"settings", {{"on_launch", "explode"}}}},
         "invalid args `settings` for command `settings_set`: unknown variant `explode`, expected one of "
         "`keep_open`, `minimize`, `hide`, `close`"},
        {json::object(), "invalid args `settings` for command `settings_set`: command settings_set missing required key settings"},
    };
    for (const auto& [args, text] : cases) {
        auto reply = host.call("settings_set", args);
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["value"], text);
    }
    EXPECT_EQ(host.call("settings_get")["value"]["language"], "de");
}

TEST_F(SettingsCommands, LoginEntryFollowsTheSetting) {
    host.call("app_info");  // setup has finished once a call is answered
    ASSERT_TRUE(fs::exists(entry()));
    // The file is looked at as soon as the reply is in, so the entry must be removed or written
    // before the command answers.
    host.call("settings_set", {{"settings", {{"start_with_windows", false}}}});
    EXPECT_FALSE(fs::exists(entry()));
    host.call("settings_set", {{"settings", {{"start_with_windows", true}}}});
    EXPECT_TRUE(fs::exists(entry()));
}

TEST(MockModeCommand, RefusedOutsideDevelopmentRuns) {
    testing::TempDir home;
    HostProcess host{{.home = home.path(), .env = {{"VORN_MOCK", "1"}}}};
    auto reply = host.call("set_mock_mode", {{"enabled", true}});
    ASSERT_FALSE(reply["ok"].get<bool>());
    // This refusal is an object with `kind` and `message`, whereas refused arguments come back as
    // a plain string.
    EXPECT_EQ(reply["value"]["kind"], "invalid");
    EXPECT_NE(reply["value"]["message"].get<std::string>().find("Mock mode is only available in development builds"),
              std::string::npos)
        << reply.dump();
    EXPECT_EQ(host.call("settings_get")["value"]["mock_mode"], false);
    EXPECT_EQ(host.call("app_info")["value"]["mock"], false);
}

TEST(MockModeCommand, SwitchesTheRunAndIsRememberedAcrossStarts) {
    testing::TempDir home;
    {
        // The inner scope destroys this host before the next one starts on the same home.
        HostProcess host{{.home = home.path(), .env = {{"VORN_DEV", "1"}}}};
        EXPECT_EQ(host.call("app_info")["value"]["mock"], false);
        auto first = host.call("set_mock_mode", {{"enabled", true}});
        ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
        EXPECT_EQ(first["value"]["mock"], true);
        // Asking for the mode already on is not an error and answers the same.
        EXPECT_EQ(host.call("set_mock_mode", {{"enabled", true}})["value"], first["value"]);
        EXPECT_EQ(host.call("settings_get")["value"]["mock_mode"], true);
        // The page cannot switch it through the settings.
        host.call("settings_set", {{"settings", {{"mock_mode", false}}}});
        EXPECT_EQ(host.call("settings_get")["value"]["mock_mode"], true);
    }
    // VORN_MOCK is not set here, so mock mode being on can only come from what the first run
    // stored.
    HostProcess again{{.home = home.path(), .env = {{"VORN_DEV", "1"}}}};
    EXPECT_EQ(again.call("app_info")["value"]["mock"], true);
    auto off = again.call("set_mock_mode", {{"enabled", false}});
    EXPECT_EQ(off["value"]["mock"], false);
    EXPECT_EQ(again.call("settings_get")["value"]["mock_mode"], false);

    auto missing = again.call("set_mock_mode");
    EXPECT_FALSE(missing["ok"].get<bool>());
    EXPECT_EQ(missing["value"], "invalid args `enabled` for command `set_mock_mode`: command set_mock_mode missing required key enabled");
}

}  // namespace
}  // namespace vorn
