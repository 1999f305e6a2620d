/*
 * Drives the launcher's host process through its commands and checks both the answers and the
 * files they leave under a temporary home. A call answers with "ok" and a "value", which holds the
 * result or, on a refusal, the error; events arrive as separate lines that a test waits for or
 * counts. The two mock tests first create a modded profile and pass its id to the later calls,
 * whose steps build on each other's state and cannot be reordered. The last test runs without mock
 * mode on the profile "default" and covers refusals.
 */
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

// An upper bound for a slow machine, not a fixed delay.
constexpr auto kEventTimeout = std::chrono::seconds(20);

TEST(ModCommands, MockProfileImportsAMockPackageAndCountsIt) {
    testing::TempDir home;
    HostProcess host{{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}}};

    auto created = host.call("profile_create", {{"input", {{"name", "Modded"}, {"build_variant", "modded"}}}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const std::string id = created["value"]["id"];
    EXPECT_EQ(created["value"]["mod_count"], 0);

    // The package asks for vorn-lib, which is not installed. The import accepts it all the same
    // and just records the dependency: the later listing holds freelook and zoom, without
    // vorn-lib.
    auto package = build_mock_mod_package("zoom", "2.1.0", Json{{"vorn-lib", ">=1.2"}});
    ASSERT_TRUE(package);
    const fs::path dropped = home / "Downloads/zoom.vornm";
    write_file(dropped, *package);

    auto imported = host.call("mod_import", {{"profile_id", id}, {"path", dropped.string()}});
    ASSERT_EQ(imported["ok"], true) << imported.dump();
    const json& mod = imported["value"];
    EXPECT_EQ(mod["id"], "zoom");
    // A local import has no catalogue entry behind it, so its slug is null and its source is
    // "local".
    EXPECT_EQ(mod["slug"], nullptr);
    EXPECT_EQ(mod["name"], "zoom");
    // The file was dropped as zoom.vornm. Its stored name is built from the id and version inside
    // the package, not from the name it came with.
    EXPECT_EQ(mod["file_name"], "zoom-2.1.0.vornm");
    EXPECT_EQ(mod["sha256"], hash_bytes_hex(*package, HashKind::Sha256));
    EXPECT_EQ(mod["depends"], json({{"vorn-lib", ">=1.2"}}));
    EXPECT_EQ(mod["source"], "local");
    // Pins the number of fields, so adding or losing one fails here even if the fields checked
    // above are right.
    EXPECT_EQ(mod.size(), 11u);

    auto changed = host.wait_for([](const json& l) { return l.value("event", "") == "mods://changed"; }, kEventTimeout);
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["payload"], id);

    const fs::path mods = home / "data/com.vornclient.launcher/mock/instances" / id / "mods";
    EXPECT_TRUE(fs::exists(mods / "zoom-2.1.0.vornm"));

    auto list = host.call("profiles_list");
    ASSERT_EQ(list["ok"], true);
    // Without this flag the loop would pass silently if the profile were missing from the list.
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
    // freelook arrived last and is still listed first, so the list is not in order of arrival.
    EXPECT_EQ(installed["value"][0]["id"], "freelook");
    EXPECT_EQ(installed["value"][1]["id"], "zoom");
    // Counts over the lines received so far. The one event is that of the import.
    const auto events = std::ranges::count_if(host.lines(), [](const json& l) { return l.value("event", "") == "mods://changed"; });
    EXPECT_EQ(events, 1);
}

// Takes ordered_json because the plain json type sorts its keys by name, which would hide the
// order in which the host wrote them. Callers must fetch their answer with call_ordered for the
// same reason.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(ModCommands, MockCatalogueSearchDetailInstallUpdateAndRemove) {
    testing::TempDir home;
    HostProcess host{{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}}};

    // The blanks and capitals around the name check that the search trims the text and ignores
    // case.
    auto search = host.call_ordered("mods_search", {{"query", {{"q", " ZOOM "}, {"per_page", 20}}}});
    ASSERT_EQ(search["ok"], true) << search.dump();
    EXPECT_EQ(keys_of(search["value"]), (std::vector<std::string>{"items", "page", "per_page", "total"}));
    EXPECT_EQ(search["value"]["total"], 1);
    ASSERT_EQ(search["value"]["items"].size(), 1u);
    EXPECT_EQ(keys_of(search["value"]["items"][0]),
              (std::vector<std::string>{"slug", "name", "summary", "author", "icon_url", "downloads", "updated_at",
                                        "categories", "latest_version"}));
    EXPECT_EQ(search["value"]["items"][0]["categories"], json({"utility", "qol"}));
    // An empty query is accepted and comes back with a page size of 1, whereas a negative page is
    // refused below with a plain string instead of an object with kind and message.
    EXPECT_EQ(host.call("mods_search", {{"query", json::object()}})["value"]["per_page"], 1);
    auto refused = host.call("mods_search", {{"query", {{"page", -1}}}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["value"].is_string()) << refused.dump();

    auto detail = host.call_ordered("mod_detail", {{"slug", "zoom-2"}});
    ASSERT_EQ(detail["ok"], true) << detail.dump();
    // The answer carries the mod's own slug, not the "zoom-2" it was asked for by.
    EXPECT_EQ(detail["value"]["slug"], "zoom");
    EXPECT_EQ(detail["value"]["latest_version"], "2.1.0");
    EXPECT_TRUE(detail["value"]["description_markdown"].get<std::string>().starts_with("# Zoom"));
    EXPECT_EQ(keys_of(detail["value"]).size(), 14u);
    EXPECT_EQ(host.call("mod_detail", {{"slug", "no such mod"}})["value"]["status"], 404);

    auto versions = host.call_ordered("mod_versions", {{"slug", "zoom"}});
    ASSERT_EQ(versions["ok"], true) << versions.dump();
    ASSERT_EQ(versions["value"].size(), 2u);
    EXPECT_EQ(versions["value"][0]["file_name"], "zoom-2.1.0.vornm");
    EXPECT_EQ(versions["value"][0]["file_url"], "mock://mods/zoom/2.1.0");
    EXPECT_EQ(keys_of(versions["value"][0]),
              (std::vector<std::string>{"version", "channel", "published_at", "changelog", "file_url", "file_name",
                                        "sha256", "size", "metadata", "game_versions"}));

    auto created = host.call("profile_create", {{"input", {{"name", "Modded"}, {"build_variant", "modded"}}}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const std::string id = created["value"]["id"];

    // A null version leaves the choice to the host. The two records come in the order of need:
    // vorn-lib first, marked as a dependency, then zoom, which was asked for by name.
    auto installed = host.call("mod_install", {{"profile_id", id}, {"slug", "zoom"}, {"version", nullptr}}, std::chrono::seconds(30));
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    const json& records = installed["value"]["installed"];
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["id"], "vorn-lib");
    EXPECT_EQ(records[0]["version"], "1.3.0");
    EXPECT_EQ(records[0]["dependency"], true);
    EXPECT_EQ(records[1]["id"], "zoom");
    EXPECT_EQ(records[1]["slug"], "zoom");
    EXPECT_EQ(records[1]["source"], "catalog");
    EXPECT_EQ(records[1]["dependency"], false);
    auto changed = host.wait_for([](const json& l) { return l.value("event", "") == "mods://changed"; }, kEventTimeout);
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["payload"], id);

    auto listed = host.call("mods_installed", {{"profile_id", id}});
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    ASSERT_EQ(listed["value"].size(), 2u);
    EXPECT_EQ(listed["value"][0]["id"], "vorn-lib");
    EXPECT_EQ(listed["value"][1]["id"], "zoom");

    // Asking for an older version is allowed and replaces the newer file, so the folder does not
    // end up with two versions of one mod.
    auto older = host.call("mod_install", {{"profile_id", id}, {"slug", "zoom"}, {"version", "2.0.3"}}, std::chrono::seconds(30));
    ASSERT_EQ(older["ok"], true) << older.dump();
    const fs::path mods = home / "data/com.vornclient.launcher/mock/instances" / id / "mods";
    EXPECT_TRUE(fs::exists(mods / "zoom-2.0.3.vornm"));
    EXPECT_FALSE(fs::exists(mods / "zoom-2.1.0.vornm"));

    auto updates = host.call_ordered("mods_updates", {{"profile_id", id}}, std::chrono::seconds(30));
    ASSERT_EQ(updates["ok"], true) << updates.dump();
    // Compared as text to pin the key order too. vorn-lib is not in the list, as it has no newer
    // version to offer.
    EXPECT_EQ(updates["value"].dump(), R"([{"id":"zoom","slug":"zoom","name":"zoom","current":"2.0.3","latest":"2.1.0"}])");

    auto update = host.call("mod_update", {{"profile_id", id}, {"slug", "zoom"}}, std::chrono::seconds(30));
    ASSERT_EQ(update["ok"], true) << update.dump();
    // One record, because vorn-lib is still in place and is not installed a second time.
    ASSERT_EQ(update["value"]["installed"].size(), 1u);
    EXPECT_EQ(update["value"]["installed"][0]["version"], "2.1.0");

    // Without force a mod that another one needs stays where it is. The next removal relies on
    // that, as it expects vorn-lib to be there still.
    EXPECT_EQ(host.call("mod_remove", {{"profile_id", id}, {"id", "vorn-lib"}, {"force", false}})["value"],
              json({{"kind", "conflict"}, {"message", "vorn-lib is required by zoom"}}));
    auto removed = host.call("mod_remove", {{"profile_id", id}, {"id", "zoom"}, {"force", false}});
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    // Removing zoom takes vorn-lib along, since it came in as a dependency and nothing else needs
    // it now. The mod asked for is named first.
    EXPECT_EQ(removed["value"], json({"zoom", "vorn-lib"}));
    EXPECT_EQ(host.call("mods_installed", {{"profile_id", id}})["value"], json::array());
    EXPECT_FALSE(fs::exists(mods / "zoom-2.1.0.vornm"));

    // An install can succeed with nothing to add; the answer is then an empty list and not an
    // error.
    EXPECT_EQ(host.call("mod_install", {{"profile_id", id}, {"slug", "java"}, {"version", nullptr}})["value"],
              json({{"installed", json::array()}}));
}

TEST(ModCommands, RefusalsReachThePageAsErrors) {
    testing::TempDir home;
    HostProcess host{{.home = home.path()}};
    write_file(home / "cool.zip", "zip");
    // Refused for its extension; the two files after it have the right extension and fail on their
    // content.
    EXPECT_EQ(host.call("mod_import", {{"profile_id", "default"}, {"path", (home / "cool.zip").string()}})["value"],
              json({{"kind", "invalid"}, {"message", "Only .vornm mod packages can be added"}}));
    write_file(home / "bad.vornm", "not a zip");
    auto bad = host.call("mod_import", {{"profile_id", "default"}, {"path", (home / "bad.vornm").string()}});
    EXPECT_EQ(bad["value"]["kind"], "invalid");
    // Just the beginning is compared, since the rest depends on the detail of what was wrong with
    // the bytes.
    EXPECT_TRUE(bad["value"]["message"].get<std::string>().starts_with("not a valid package: ")) << bad.dump();
    write_file(home / "empty.vornm", "");
    EXPECT_EQ(host.call("mod_import", {{"profile_id", "default"}, {"path", (home / "empty.vornm").string()}})["value"],
              json({{"kind", "invalid"}, {"message", "not a valid package: Not a zip archive"}}));
    EXPECT_EQ(host.call("mods_installed", {{"profile_id", "nobody"}})["value"],
              json({{"kind", "not_found"}, {"message", "That profile no longer exists"}}));
    // Comes last on purpose: the empty list shows that none of the refused imports left a mod in
    // the profile.
    EXPECT_EQ(host.call("mods_installed", {{"profile_id", "default"}})["value"], json::array());
}

}  // namespace
}  // namespace vorn
