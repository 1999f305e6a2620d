/*
 * Pins the fixture data that the mock backend answers from, both as compiled-in text and as the
 * parsed document that load_fixtures shares. The first two tests cover how the text is parsed and
 * shared. The others read chosen entries of each table, so an accidental edit to the data shows up
 * here and not as a puzzling failure in a route test. They also check links between tables, such
 * as mod categories that must exist and a product that repeats its cosmetic's description.
 */
#include "api/mock/mock_fixtures.h"

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/mock/mock_backend.h"

namespace vorn {
namespace {

TEST(MockFixtures, TheCompiledInTextParsesWithItsKeysInTheirOrder) {
    // The last argument turns exceptions off, so broken text gives a discarded value that the next
    // line can report. OrderedJson keeps the keys as written, whereas Json would sort them and
    // hide a change of order.
    const auto ordered = OrderedJson::parse(mock_fixtures_text(), nullptr, false);
    ASSERT_FALSE(ordered.is_discarded()) << "mock/fixtures.json is valid JSON";
    std::vector<std::string> keys;
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    const std::vector<std::string> expected = {
        "me", "minecraft_accounts", "sessions", "consents", "legal", "news", "mods", "mod_categories", "friends",
        "friend_requests", "blocked", "cosmetics", "my_cosmetics", "shop_catalog", "payment_methods", "entitlements",
        "ads_config", "release", "game_log"};
    EXPECT_EQ(keys, expected);
    // The opening characters also pin the layout, with two spaces of indentation per level.
    EXPECT_TRUE(mock_fixtures_text().starts_with("{\n  \"me\": {\n    \"id\""));
}

TEST(MockFixtures, LoadingParsesOnceAndEveryCallerSharesTheValue) {
    // Two threads ask at the same time, which makes them race for the first load if nothing has
    // loaded the fixtures before. Equal addresses prove that they share one value and not equal
    // copies. The joins must come before the reads of seen.
    const Json* seen[2] = {};
    std::thread a([&] { seen[0] = &load_fixtures(); });
    std::thread b([&] { seen[1] = &load_fixtures(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &load_fixtures());
}

TEST(MockFixtures, HoldTheAccountAndItsSessions) {
    // On a const Json the index operator requires the key or position to exist. This is why the
    // tests assert a list's size before reading its elements.
    const Json& f = load_fixtures();
    EXPECT_EQ(f["me"]["id"], "u_7f3a9c");
    EXPECT_EQ(f["me"]["display_name"], "Alexis");
    EXPECT_EQ(f["me"]["created_at"], "2026-03-14T18:22:05Z");
    ASSERT_EQ(f["me"]["minecraft"].size(), 1u);
    // The account's linked player repeats the first entry of the separate account table, so the
    // two must be edited together.
    EXPECT_EQ(f["me"]["minecraft"][0]["uuid"], f["minecraft_accounts"][0]["uuid"]);
    EXPECT_EQ(f["me"]["minecraft"][0]["name"], f["minecraft_accounts"][0]["name"]);
    EXPECT_EQ(f["me"]["minecraft"][0]["linked_at"], "2026-03-14T18:30:00Z");

    ASSERT_EQ(f["minecraft_accounts"].size(), 2u);
    // Uuids are stored as 32 lower-case hex digits without dashes, and regex_match requires the
    // whole string to fit.
    const std::regex dashless_uuid("[0-9a-f]{32}");
    for (const Json& account : f["minecraft_accounts"]) {
        EXPECT_TRUE(std::regex_match(account["uuid"].get<std::string>(), dashless_uuid)) << account;
        EXPECT_TRUE(account["skin_url"].is_null());
    }

    ASSERT_EQ(f["sessions"].size(), 3u);
    EXPECT_EQ(f["sessions"][0]["user_agent"], "Vorn Launcher 0.1.0 / windows");
    EXPECT_EQ(f["sessions"][1]["user_agent"], "Firefox / Linux (website)");
    EXPECT_EQ(f["sessions"][2]["last_used_at"], "2026-09-01T11:55:00Z");
    EXPECT_EQ(f["sessions"][0]["current"], true);

    EXPECT_EQ(f["consents"], Json::parse(R"({"policy_version": "2026-09-01", "ads_personalisation": false,
        "analytics": false, "marketing_emails": false, "updated_at": null})"));
    EXPECT_EQ(f["legal"]["terms"]["version"], "2026-09-01");
    EXPECT_TRUE(f["legal"]["privacy"]["url"].is_null());
}

TEST(MockFixtures, HoldTheContentTables) {
    const Json& f = load_fixtures();
    ASSERT_EQ(f["news"].size(), 6u);
    EXPECT_EQ(f["news"][0]["title"], "Vorn Client 0.3 is here: Minecraft 26.3");
    EXPECT_EQ(f["news"][2]["image_url"], "/mock/news-3.svg");
    EXPECT_TRUE(f["news"][4]["url"].get<std::string>().ends_with("/news/privacy"));
    EXPECT_EQ(f["news"][5]["published_at"], "2026-09-12T14:00:00Z");
    // The news route derives these two fields itself, so they must not appear in the stored items.
    for (const Json& item : f["news"]) EXPECT_FALSE(item.contains("slug") || item.contains("body_md")) << item;

    ASSERT_EQ(f["mods"].size(), 20u);
    EXPECT_EQ(f["mods"][0]["slug"], "vorn-lib");
    EXPECT_EQ(f["mods"][9]["versions"], Json::parse(R"(["0.4.0-beta.2", "0.3.1"])"));
    EXPECT_EQ(f["mods"][9]["depends"], Json::parse(R"({"vorn": ">=0.9"})"));
    EXPECT_EQ(f["mods"][10]["depends"], Json::parse(R"({"minimap": ">=3.4", "vorn-lib": ">=1.3"})"));
    EXPECT_EQ(f["mods"][19]["color"], "#65A30D");
    EXPECT_EQ(f["mods"][19]["downloads"], 6200);
    // Reading the names into a set makes the count one of distinct categories, so a repeated name
    // would lower it.
    const auto categories = f["mod_categories"].get<std::set<std::string>>();
    EXPECT_EQ(categories.size(), 10u);
    for (std::size_t i = 0; i < f["mods"].size(); ++i) {
        const Json& mod = f["mods"][i];
        // Downloads must fall strictly from one mod to the next. The fixture order is therefore
        // already the order by downloads, with no ties to settle.
        if (i > 0) {
            EXPECT_LT(mod["downloads"], f["mods"][i - 1]["downloads"]) << mod["slug"];
        }
        for (const Json& category : mod["categories"]) EXPECT_TRUE(categories.contains(category.get<std::string>())) << mod["slug"];
    }

    EXPECT_EQ(f["game_log"].size(), 10u);
    // The placeholder in braces is stored unexpanded, and the doubled backslash is a single one in
    // the data.
    EXPECT_EQ(f["game_log"][1], "[main/INFO] Loading mods from {gamedir}\\mods");
    EXPECT_EQ(f["release"]["beta"], Json::parse(R"({"version": "0.10.0-beta.4", "minecraft": "26.3", "size": 49917952})"));
}

TEST(MockFixtures, HoldTheSocialAndShopTables) {
    const Json& f = load_fixtures();
    ASSERT_EQ(f["friends"].size(), 7u);
    EXPECT_EQ(f["friends"][0]["presence"]["status"], "in_game");
    EXPECT_TRUE(f["friends"][0]["presence"]["server"].is_string());
    EXPECT_EQ(f["friends"][3]["presence"]["status"], "away");
    EXPECT_EQ(f["friends"][6]["since"], "2026-09-03T10:00:00Z");
    ASSERT_EQ(f["friend_requests"].size(), 3u);
    EXPECT_EQ(f["friend_requests"][2]["direction"], "outgoing");
    EXPECT_TRUE(f["friend_requests"][1]["user"]["minecraft_name"].is_null());
    EXPECT_EQ(f["blocked"], Json::array());

    ASSERT_EQ(f["cosmetics"].size(), 16u);
    EXPECT_EQ(f["cosmetics"][6]["color"], "#9BE7FF");
    // Both equipped ids are also the starting slots that the cosmetics route tests expect, so
    // changing them here breaks those tests as well.
    EXPECT_EQ(f["my_cosmetics"]["equipped"], Json::parse(R"({"cape": "cape_vorn", "hat": "hat_lantern"})"));
    EXPECT_EQ(f["my_cosmetics"]["owned"].size(), 9u);

    const Json& shop = f["shop_catalog"];
    EXPECT_EQ(shop["subscription"]["price_yearly_cents"], 3999);
    EXPECT_EQ(shop["subscription"]["perks"][5]["icon"], "shield");
    ASSERT_EQ(shop["products"].size(), 10u);
    EXPECT_EQ(shop["products"][0]["name"], "Halloween Bundle");
    EXPECT_EQ(shop["products"][2]["vorn_plus_only"], true);
    // A single-cosmetic product carries its cosmetic's name and description.
    EXPECT_EQ(shop["products"][9]["name"], "Bat Wings");
    // The product sells the cosmetic at position 7, so reordering the cosmetics table breaks this
    // line even if no text changes.
    EXPECT_EQ(shop["products"][9]["description"], f["cosmetics"][7]["description"]);

    EXPECT_EQ(f["payment_methods"][2]["note"], "Coming soon");
    EXPECT_EQ(f["entitlements"]["vorn_plus"]["active"], false);
    EXPECT_EQ(f["ads_config"]["house_ads"][0]["alt"], "Vorn Plus - support the project, remove ads");
    EXPECT_EQ(f["ads_config"]["slots"][0]["width"], 300);
}

}  // namespace
}  // namespace vorn
