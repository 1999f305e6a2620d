#include <gtest/gtest.h>

#include "api/mock/mock_mods.h"
#include "fsutil/file_hash.h"
#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HostProcess;
using testing::write_file;

constexpr auto kEventTimeout = std::chrono::seconds(20);

TEST(ModCommands, MockProfileImportsAMockPackageAndCountsIt) {
    testing::TempDir home;
    HostProcess host{{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}}};

    auto created = host.call("profile_create", {{"input", {{"name", "Modded"}, {"build_variant", "modded"}}}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const std::string id = created["value"]["id"];
    EXPECT_EQ(created["value"]["mod_count"], 0);

    auto package = build_mock_mod_package("zoom", "2.1.0", Json{{"vorn-lib", ">=1.2"}});
    ASSERT_TRUE(package);
    const fs::path dropped = home / "Downloads/zoom.vornm";
    write_file(dropped, *package);

    auto imported = host.call("mod_import", {{"profile_id", id}, {"path", dropped.string()}});
    ASSERT_EQ(imported["ok"], true) << imported.dump();
    const json& mod = imported["value"];
    EXPECT_EQ(mod["id"], "zoom");
    EXPECT_EQ(mod["slug"], nullptr);
    EXPECT_EQ(mod["name"], "zoom");
    EXPECT_EQ(mod["file_name"], "zoom-2.1.0.vornm");
    EXPECT_EQ(mod["sha256"], hash_bytes_hex(*package, HashKind::Sha256));
    EXPECT_EQ(mod["depends"], json({{"vorn-lib", ">=1.2"}}));
    EXPECT_EQ(mod["source"], "local");
    EXPECT_EQ(mod.size(), 11u);

    auto changed = host.wait_for([](const json& l) { return l.value("event", "") == "mods://changed"; }, kEventTimeout);
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["payload"], id);

    const fs::path mods = home / "data/com.vornclient.launcher/mock/instances" / id / "mods";
    EXPECT_TRUE(fs::exists(mods / "zoom-2.1.0.vornm"));

    auto list = host.call("profiles_list");
    ASSERT_EQ(list["ok"], true);
    bool seen = false;
    for (const auto& view : list["value"]) {
        if (view["id"] == id) {
            EXPECT_EQ(view["mod_count"], 1);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);

    // A package put into the folder by hand is adopted by the next listing, without an event.
    auto other = build_mock_mod_package("freelook", "1.1.0", Json::object());
    ASSERT_TRUE(other);
    write_file(mods / "Freelook.vornm", *other);
    auto installed = host.call("mods_installed", {{"profile_id", id}});
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    ASSERT_EQ(installed["value"].size(), 2u);
    EXPECT_EQ(installed["value"][0]["id"], "freelook");
    EXPECT_EQ(installed["value"][1]["id"], "zoom");
    const auto events = std::ranges::count_if(host.lines(), [](const json& l) { return l.value("event", "") == "mods://changed"; });
    EXPECT_EQ(events, 1);
}

TEST(ModCommands, RefusalsReachThePageAsErrors) {
    testing::TempDir home;
    HostProcess host{{.home = home.path()}};
    write_file(home / "cool.zip", "zip");
    EXPECT_EQ(host.call("mod_import", {{"profile_id", "default"}, {"path", (home / "cool.zip").string()}})["value"],
              json({{"kind", "invalid"}, {"message", "Only .vornm mod packages can be added"}}));
    write_file(home / "bad.vornm", "not a zip");
    auto bad = host.call("mod_import", {{"profile_id", "default"}, {"path", (home / "bad.vornm").string()}});
    EXPECT_EQ(bad["value"]["kind"], "invalid");
    EXPECT_TRUE(bad["value"]["message"].get<std::string>().starts_with("not a valid package: ")) << bad.dump();
    EXPECT_EQ(host.call("mods_installed", {{"profile_id", "nobody"}})["value"],
              json({{"kind", "not_found"}, {"message", "That profile no longer exists"}}));
    EXPECT_EQ(host.call("mods_installed", {{"profile_id", "default"}})["value"], json::array());
}

}  // namespace
}  // namespace vorn
