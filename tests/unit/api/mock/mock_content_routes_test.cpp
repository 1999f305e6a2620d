// The cosmetics, shop, entitlements, news, advertising and health routes of the mock backend, and
// the records they answer.

#include <gtest/gtest.h>

#include "api/mock/mock_content_records.h"
#include "api/mock/mock_json.h"
#include "unit/api/mock/mock_test_calls.h"

namespace vorn {
namespace {

using mock_test::body_of;
using mock_test::call;
using mock_test::fresh_state;
using mock_test::kNoToken;
using mock_test::outcome;

// The reference points into the fixture document that the whole process shares, so it stays valid
// across calls and tests and must be treated as read-only.
const Json& fixture(std::string_view key) { return json_member(load_fixtures(), key); }

// Json keeps the members of an object sorted by key, so the result is alphabetical whatever order
// the record was built in. Expected lists have to be written in that order too.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The null body shows the order of the checks. A checkout or an equip request without a token is
// refused for the missing token, before anything is said about its body. A wrong method on a known
// path gives 404 rather than 405, and does so even where the path itself needs a token.
TEST(MockContentRoutes, WhichNeedTheBearerAndWhichMethodsExist) {
    struct Case {
        HttpMethod method;
        const char* path;
        // The text that outcome makes of a result: the status alone for a success, and the status
        // followed by the error code for a refusal.
        const char* without_token;
    };
    const Case cases[] = {
        {HttpMethod::Get, "/cosmetics", "200"},
        {HttpMethod::Post, "/cosmetics/lookup", "200"},
        {HttpMethod::Get, "/me/cosmetics", "401 missing_token"},
        {HttpMethod::Put, "/me/cosmetics/equipped", "401 missing_token"},
        {HttpMethod::Get, "/shop/catalog", "200"},
        {HttpMethod::Get, "/shop/payment-methods", "200"},
        {HttpMethod::Post, "/shop/checkout", "401 missing_token"},
        {HttpMethod::Get, "/me/entitlements", "401 missing_token"},
        {HttpMethod::Get, "/news?limit=12", "200"},
        {HttpMethod::Get, "/ads/config", "200"},
        {HttpMethod::Get, "/health", "200"},
        // Another method on a known path is no route at all.
        {HttpMethod::Post, "/news", "404 not_found"},
        {HttpMethod::Delete, "/me/cosmetics", "404 not_found"},
        {HttpMethod::Get, "/shop/checkout", "404 not_found"},
        {HttpMethod::Put, "/health", "404 not_found"},
        {HttpMethod::Get, "/cosmetics/lookup", "404 not_found"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        EXPECT_EQ(outcome(call(state, c.method, c.path, nullptr, kNoToken)), c.without_token) << c.path;
    }
    // A token that is sent but not accepted has its own error code, distinct from sending none.
    MockState state = fresh_state();
    EXPECT_EQ(outcome(call(state, HttpMethod::Get, "/me/cosmetics", nullptr, std::string("mock-acc"))),
              "401 invalid_token");
}

TEST(MockCosmetics, TheCatalogueIsEveryFixtureCosmeticInOrder) {
    MockState state = fresh_state();
    const Json catalogue = body_of(call(state, HttpMethod::Get, "/cosmetics", nullptr, kNoToken));
    // The first check stops the test before the loop can index past the end of either list. The
    // fixed count then catches a cosmetic added to or lost from the fixtures, which comparing the
    // two sizes alone would let through.
    ASSERT_EQ(catalogue.size(), fixture("cosmetics").size());
    ASSERT_EQ(catalogue.size(), 16u);
    EXPECT_EQ(catalogue[0], (Json{{"id", "cape_vorn"},
                                  {"kind", "cape"},
                                  {"name", "Vorn Cape"},
                                  {"description", fixture("cosmetics")[0]["description"]},
                                  {"asset_url", "mock://cosmetics/cape_vorn.png"},
                                  {"preview_url", nullptr}}));
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        EXPECT_EQ(catalogue[i]["id"], fixture("cosmetics")[i]["id"]);
        EXPECT_FALSE(catalogue[i].contains("rarity")) << "rarity and colour are not part of the record";
    }
    // The lookup answers an empty result object even for an id that the catalogue holds.
    EXPECT_EQ(body_of(call(state, HttpMethod::Post, "/cosmetics/lookup", Json{{"ids", {"cape_vorn"}}}, kNoToken)),
              (Json{{"results", Json::object()}}));
}

// The record builders are called directly here, because the routes only pass them the complete
// fixture entries. A missing field becomes null instead of being left out, so clients see the same
// set of keys for each cosmetic.
TEST(MockCosmetics, RecordsOfIncompleteFixtureEntries) {
    EXPECT_EQ(mock_cosmetic_record(Json{{"kind", "cape"}}),
              (Json{{"id", nullptr},
                    {"kind", "cape"},
                    {"name", nullptr},
                    {"description", nullptr},
                    {"asset_url", "mock://cosmetics/.png"},
                    {"preview_url", nullptr}}));
    // An object where a list is expected yields an empty list, not an error.
    EXPECT_EQ(mock_cosmetic_records(Json::object()), Json::array());
    // A slot with enabled set to false is still listed. The flag itself is dropped from the
    // record, and the absent height is written as null.
    EXPECT_EQ(mock_ad_slot_records(Json{{{"id", "s"}, {"enabled", false}, {"width", 1}}}),
              (Json{{{"id", "s"}, {"width", 1}, {"height", nullptr}}}));
    EXPECT_EQ(mock_news_items(nullptr), Json::array());

    // Owned records are looked up in the given catalogue. Without one the list is empty, although
    // a fresh state owns nine cosmetics.
    MockState state = fresh_state();
    EXPECT_EQ(mock_my_cosmetics(state, nullptr)["owned"], Json::array());
}

// The state's list only decides membership. Of its four entries the unknown id is dropped and the
// repeated hat_beanie counts once, which leaves two records, and cape_moss comes first because the
// fixtures list it first.
TEST(MockCosmetics, OwnedRecordsFollowTheFixtureOrderOnceEach) {
    MockState state = fresh_state();
    state.owned_cosmetics = {"hat_beanie", "cape_moss", "no_such_cosmetic", "hat_beanie"};
    const Json mine = body_of(call(state, HttpMethod::Get, "/me/cosmetics"));
    ASSERT_EQ(mine["owned"].size(), 2u);
    EXPECT_EQ(mine["owned"][0]["id"], "cape_moss");
    EXPECT_EQ(mine["owned"][1]["id"], "hat_beanie");
    for (const Json& record : mine["owned"]) {
        EXPECT_EQ(record["acquired_at"], "2026-04-01T12:00:00Z");
        EXPECT_EQ(record["asset_url"], "mock://cosmetics/" + record["id"].get<std::string>() + ".png");
    }
    // Replacing the owned list does not touch what is equipped: cape_vorn stays on although the
    // new list does not contain it.
    EXPECT_EQ(mine["equipped"], (Json{{"cape", "cape_vorn"}, {"hat", "hat_lantern"}}));
}

// A request either applies as a whole or leaves state.equipped as it was. A string puts a cosmetic
// into the slot, while null or a value of another type empties it.
TEST(MockCosmetics, EquippingIsAllOrNothing) {
    const Json before{{"cape", "cape_vorn"}, {"hat", "hat_lantern"}};
    // Null values empty slots that were never filled, so sixteen of them reach the limit without
    // changing anything. The seventeenth is an owned cape in its proper slot, so only the count
    // can be the reason for the refusal.
    Json sixteen = Json::object();
    for (int i = 0; i < 16; ++i) sixteen["slot" + std::to_string(i)] = nullptr;
    Json seventeen = sixteen;
    seventeen["cape"] = "cape_moss";

    struct Case {
        const char* label;
        Json body;
        const char* expected;
        Json equipped_after;
    };
    // Two rows depend on order. The crystal wings under cape are both unowned and in the wrong
    // slot, and the ownership error wins. In the row with two slots, aura sorts before cape and is
    // handled first, so the failure at cape has to take the aura off again.
    const Case cases[] = {
        {"null takes the cape off", {{"equipped", {{"cape", nullptr}}}}, "200", {{"hat", "hat_lantern"}}},
        {"a number takes the hat off", {{"equipped", {{"hat", 5}}}}, "200", {{"cape", "cape_vorn"}}},
        {"taking off an empty slot", {{"equipped", {{"wings", nullptr}}}}, "200", before},
        {"another owned cape", {{"equipped", {{"cape", "cape_moss"}}}}, "200",
         {{"cape", "cape_moss"}, {"hat", "hat_lantern"}}},
        {"a new slot", {{"equipped", {{"wings", "wings_bat"}}}}, "200",
         {{"cape", "cape_vorn"}, {"hat", "hat_lantern"}, {"wings", "wings_bat"}}},
        {"sixteen slots are accepted", {{"equipped", sixteen}}, "200", before},
        {"seventeen are not, whatever they hold", {{"equipped", seventeen}}, "400 too_many_slots", before},
        {"a cosmetic not owned", {{"equipped", {{"wings", "wings_crystal"}}}}, "403 cosmetic_not_owned", before},
        {"ownership is checked before the slot", {{"equipped", {{"cape", "wings_crystal"}}}},
         "403 cosmetic_not_owned", before},
        {"an owned hat under cape fails and undoes the slots before it",
         {{"equipped", {{"aura", "aura_spark"}, {"cape", "hat_beanie"}}}}, "400 wrong_slot", before},
        {"no equipped key changes nothing", Json{{"other", 1}}, "200", before},
        {"equipped of another type changes nothing", {{"equipped", Json::array({"cape", "cape_moss"})}}, "200", before},
    };
    // Each case needs its own state, since an accepted request changes the slots that the next
    // case would start from.
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const MockResult result = call(state, HttpMethod::Put, "/me/cosmetics/equipped", c.body);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        EXPECT_EQ(Json(state.equipped), c.equipped_after) << c.label;
        // The answer must repeat the slots now held in the state, and equipping must not alter the
        // owned list.
        if (result) {
            EXPECT_EQ(body_of(result)["equipped"], c.equipped_after) << c.label;
            EXPECT_EQ(body_of(result)["owned"].size(), 9u) << c.label;
        }
    }

    // The outcome text carries only the status and the code, so the wording meant for people is
    // checked separately.
    MockState state = fresh_state();
    const MockResult wrong =
        call(state, HttpMethod::Put, "/me/cosmetics/equipped", {{"equipped", {{"cape", "hat_beanie"}}}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().detail, "this cosmetic does not go in that slot");
}

TEST(MockShop, CataloguePaymentMethodsCheckoutAndEntitlements) {
    MockState state = fresh_state();
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/shop/catalog", nullptr, kNoToken)), fixture("shop_catalog"));
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/shop/payment-methods", nullptr, kNoToken)),
              fixture("payment_methods"));

    // Even a well-formed order from a signed-in account is refused, because the mock sells
    // nothing.
    const MockResult checkout =
        call(state, HttpMethod::Post, "/shop/checkout", {{"method", "card"}, {"product_id", "cos_cape_moss"}});
    EXPECT_EQ(outcome(checkout), "503 payments_coming_soon");
    ASSERT_FALSE(checkout);
    EXPECT_EQ(checkout.error().detail, "Payments are coming soon.");

    // The ids come back in the order the state holds them, wings before cape here. This differs
    // from the owned records of /me/cosmetics, which follow the fixtures.
    state.owned_cosmetics = {"wings_bat", "cape_vorn"};
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/me/entitlements")),
              (Json{{"vorn_plus", {{"active", false}, {"since", nullptr}, {"until", nullptr}, {"source", nullptr}}},
                    {"owned_cosmetics", {"wings_bat", "cape_vorn"}}}));
}

TEST(MockNews, EveryFixtureItemWithItsIdAsSlugAndItsLinkUnderLinkUrl) {
    MockState state = fresh_state();
    const Json items = body_of(call(state, HttpMethod::Get, "/news?limit=1", nullptr, kNoToken));
    const Json& news = fixture("news");
    ASSERT_EQ(items.size(), 6u) << "the limit is ignored";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        // The exact key list proves that the fixture's own url key does not leak through beside
        // link_url.
        EXPECT_EQ(keys_of(item), (std::vector<std::string>{"body_md", "id", "image_url", "link_url", "published_at",
                                                           "slug", "summary", "title"}));
        EXPECT_EQ(item["id"], news[i]["id"]);
        // The fixture items have neither a slug nor a body, so the route fills these from the id
        // and the summary.
        EXPECT_EQ(item["slug"], news[i]["id"]);
        EXPECT_EQ(item["body_md"], news[i]["summary"]);
        EXPECT_EQ(item["link_url"], news[i]["url"]);
        EXPECT_EQ(item["published_at"], news[i]["published_at"]);
    }
    EXPECT_EQ(items[0]["title"], "Vorn Client 0.3 is here: Minecraft 26.3");
}

TEST(MockAdsAndHealth, AnswersBuiltFromTheFixtures) {
    MockState state = fresh_state();
    // The house adverts in the fixture's ads_config do not appear in the answer. The comparison
    // covers the whole object, so passing them on would fail here.
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/ads/config", nullptr, kNoToken)),
              (Json{{"enabled", true},
                    {"slots", {{{"id", "launcher_sidebar"}, {"width", 300}, {"height", 250}}}},
                    {"network", nullptr},
                    {"network_id", nullptr},
                    {"personalised_requires_consent", true},
                    {"why_url", "https://vornclient.com/legal/cookies#ads"}}));
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/health", nullptr, kNoToken)),
              (Json{{"status", "ok"}, {"database", "ok"}, {"redis", "ok"}, {"version", "mock"}}));
}

}  // namespace
}  // namespace vorn
