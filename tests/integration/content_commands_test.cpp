// The cosmetics, shop, entitlements, news, advertising and health commands through the test host
// in mock mode: every answer as the page receives it, keys in their order.

#include <gtest/gtest.h>

#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vorn {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::HostProcess;

// Calls the commands of a host in mock mode and compares its answers with literal JSON texts. The
// fixture gives every test its own host and home folder; a test calls commands by name, through
// value_of where the call must succeed and through rejection_of where it must fail. Values stay in
// ordered_json, so that dump() and keys_of show the order of their keys, while failures are plain
// json, whose objects compare whatever their order. Commands that need a session are called first
// without one and again after sign_in, so the order of calls within a test matters.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class ContentCommands : public ::testing::Test {
protected:
    void sign_in() {
        // The session is put in place by a rig command, without any login. A failed ASSERT leaves
        // only this helper: the calling test carries on without a session.
        auto reply =
            host.call("__rig_set_session", {{"access_token", "mock-access-7"}, {"refresh_token", "mock-refresh-7"}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
    }

    // The value of a successful call, in the host's key order.
    ordered_json value_of(const std::string& cmd, const json& args = json::object()) {
        auto reply = host.call_ordered(cmd, args);
        // The check does not stop the test. After a refusal the value handed back is the error
        // itself, so the caller's comparison fails too and shows it.
        EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
        return reply["value"];
    }

    // The error object or refusal text of a failed call.
    json rejection_of(const std::string& cmd, const json& args = json::object()) {
        // A reply carries its error under "value", the key a success uses for its result; only
        // "ok" tells the two apart.
        auto reply = host.call(cmd, args);
        EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
        return reply["value"];
    }

    // Must stay above the host and the cache path, whose initialisers read it. Members go in
    // reverse order, so the host is gone before its folder is.
    testing::TempDir home;
    HostProcess host{{.home = home.path(), .env = {{"VORN_DEV", "1"}, {"VORN_MOCK", "1"}}}};
    std::filesystem::path cache = home / "data/com.vornclient.launcher/cache";
};

TEST_F(ContentCommands, CosmeticsCatalogueAndTheUsersSlots) {
    // Asked before sign_in: the catalogue needs no session.
    const auto catalogue = value_of("cosmetics_catalog");
    ASSERT_EQ(catalogue.size(), 16u);
    // Comparing the text, not the parsed object, also shows that values the item lacks are
    // written, as null or as an empty text, and not left out.
    EXPECT_EQ(catalogue[0].dump(),
              R"({"id":"cape_vorn","name":"Vorn Cape","kind":"cape","slot":"","rarity":"",)"
              R"("asset_url":"mock://cosmetics/cape_vorn.png","preview_url":null,"texture_url":null,)"
              R"("emissive_url":null,"model_url":null,"render":null,"color":null,)"
              R"("description":"The classic cape in Vorn blue."})");

    EXPECT_EQ(rejection_of("cosmetics_mine")["kind"], "unauthorized");
    EXPECT_EQ(rejection_of("cosmetics_equip", {{"equipped", json::object()}})["kind"], "unauthorized");
    sign_in();

    // The starting point for the steps below: the hat worn here is the one the next equip takes
    // off, and the owned list decides which refusal each later wish meets.
    EXPECT_EQ(value_of("cosmetics_mine").dump(),
              R"({"owned":["cape_vorn","cape_moss","cape_lantern","wings_bat","hat_lantern","hat_beanie",)"
              R"("aura_spark","emote_wave","emote_floss"],"equipped":{"cape":"cape_vorn","hat":"hat_lantern"}})");

    // The wish is the whole equipment: the hat, left out, comes off.
    EXPECT_EQ(value_of("cosmetics_equip", {{"equipped", {{"wings", "wings_bat"}, {"cape", "cape_moss"}}}})["equipped"]
                  .dump(),
              R"({"cape":"cape_moss","wings":"wings_bat"})");
    // The beanie is in the owned list above, so the slot alone is at fault.
    EXPECT_EQ(rejection_of("cosmetics_equip", {{"equipped", {{"cape", "hat_beanie"}}}}),
              json({{"kind", "api"},
                    {"status", 400},
                    {"code", "wrong_slot"},
                    {"message", "That cosmetic does not go in that slot"}}));
    // The crystal wings are missing from the owned list, so this wish fails on ownership and not
    // on its slot.
    EXPECT_EQ(rejection_of("cosmetics_equip", {{"equipped", {{"wings", "wings_crystal"}}}})["code"],
              "cosmetic_not_owned");
    EXPECT_EQ(value_of("cosmetics_mine")["equipped"].dump(), R"({"cape":"cape_moss","wings":"wings_bat"})")
        << "refused equips change nothing";
    // An empty object is a valid wish and takes everything off; leaving the key out altogether is
    // refused below.
    EXPECT_EQ(value_of("cosmetics_equip", {{"equipped", json::object()}})["equipped"].dump(), "{}");

    // The key missing, a number where a slot needs a text, and a text where the object belongs.
    // Arguments of the wrong shape are refused with a plain text, not with an error object that
    // has a kind.
    for (const json& args : {json::object(), json{{"equipped", {{"cape", 5}}}}, json{{"equipped", "cape"}}}) {
        EXPECT_TRUE(rejection_of("cosmetics_equip", args).is_string()) << args.dump();
    }
}

TEST_F(ContentCommands, ShopAndEntitlements) {
    const auto catalogue = value_of("shop_catalog");
    EXPECT_EQ(catalogue["currency"], "EUR");
    const auto& subscription = catalogue["subscription"];
    // Checks the names and their order only; the values that matter are compared one by one.
    EXPECT_EQ(keys_of(subscription),
              (std::vector<std::string>{"id", "name", "price_monthly_cents", "price_yearly_cents", "perks"}));
    EXPECT_EQ(subscription["price_monthly_cents"], 499);
    // ASSERT, because the index below must exist: reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(subscription["perks"].size(), 6u);
    EXPECT_EQ(subscription["perks"][0].dump(),
              R"({"id":"badge","title":"Vorn+ badge","description":"A badge beside your name in the launcher and )"
              R"(in game.","icon":"crown"})");
    ASSERT_EQ(catalogue["products"].size(), 10u);
    const auto& bundle = catalogue["products"][0];
    EXPECT_EQ(keys_of(bundle), (std::vector<std::string>{"id", "kind", "cosmetic_ids", "name", "description",
                                                         "price_cents", "vorn_plus_only", "vorn_plus_discount_pct",
                                                         "featured", "preview_key", "rarity", "new"}));
    // Three texts in braces make a JSON array, so the order of the ids counts as well.
    EXPECT_EQ(bundle["cosmetic_ids"], ordered_json({"cape_lantern", "hat_lantern", "aura_spark"}));
    EXPECT_EQ(bundle["vorn_plus_discount_pct"], 20);
    EXPECT_EQ(bundle["new"], true);

    EXPECT_EQ(value_of("shop_payment_methods").dump(),
              R"([{"id":"card","name":"Credit card","available":false,"note":"Coming soon"},)"
              R"({"id":"paypal","name":"PayPal","available":false,"note":"Coming soon"},)"
              R"({"id":"paysafecard","name":"Paysafecard","available":false,"note":"Coming soon"}])");

    // One answer for no choice, for two nulls (null counts as not given) and for both at once.
    // There is no session yet, so this check comes before the one for a session.
    const json invalid{{"kind", "invalid"}, {"message", "Choose a product or a subscription"}};
    EXPECT_EQ(rejection_of("shop_checkout", {{"method", "card"}}), invalid);
    EXPECT_EQ(rejection_of("shop_checkout", {{"method", "card"}, {"product_id", nullptr}, {"subscription", nullptr}}),
              invalid);
    EXPECT_EQ(rejection_of("shop_checkout", {{"method", "card"}, {"product_id", "p"}, {"subscription", "s"}}), invalid);
    EXPECT_TRUE(rejection_of("shop_checkout", {{"product_id", "p"}}).is_string()) << "method is required";
    EXPECT_EQ(rejection_of("me_entitlements")["kind"], "unauthorized");
    // The same call with one valid choice passes that check and now fails for want of a session.
    EXPECT_EQ(rejection_of("shop_checkout", {{"method", "card"}, {"product_id", "cos_cape_moss"}})["kind"],
              "unauthorized");

    sign_in();
    // An empty product id still counts as a choice: the call gets past the check for exactly one
    // and reaches the mock service's refusal.
    EXPECT_EQ(rejection_of("shop_checkout", {{"method", "card"}, {"product_id", ""}}),
              json({{"kind", "api"},
                    {"status", 503},
                    {"code", "payments_coming_soon"},
                    {"message", "Payments are coming soon."}}));
    EXPECT_EQ(value_of("me_entitlements").dump(),
              R"({"vorn_plus":{"active":false,"since":null,"until":null,"source":null},"owned_cosmetics":)"
              R"(["cape_vorn","cape_moss","cape_lantern","wings_bat","hat_lantern","hat_beanie","aura_spark",)"
              R"("emote_wave","emote_floss"]})");
}

TEST_F(ContentCommands, NewsAdsAndHealth) {
    const auto feed = value_of("news_get");
    ASSERT_EQ(feed["items"].size(), 6u);
    EXPECT_EQ(feed["cached"], false);
    // Taken from the answer and put into the expected text twice, so the comparison shows that
    // body_md repeats the summary without fixing its wording. dump() supplies the quotes and
    // escapes.
    const std::string summary = json(feed["items"][1]["summary"]).dump();
    EXPECT_EQ(feed["items"][1].dump(),
              R"({"id":"n2","slug":"n2","title":"Halloween cosmetics drop","summary":)" + summary +
                  R"(,"body_md":)" + summary +
                  R"(,"image_url":"/mock/news-2.svg","url":"https://vornclient.com/news/halloween","tag":null,)"
                  R"("published_at":"2026-10-09T12:00:00Z"})");
    // Mock mode stores its copy under a name of its own. Both sides are compared as plain json, so
    // this says nothing about the order of keys in the file; the last check shows that the
    // ordinary copy is not made.
    auto stored = json::parse(testing::read_file(cache / "news-mock.json"));
    EXPECT_EQ(stored["items"], json(feed["items"]));
    EXPECT_EQ(stored["fetched_at"], json(feed["fetched_at"]));
    EXPECT_FALSE(std::filesystem::exists(cache / "news.json"));

    EXPECT_EQ(value_of("ads_config").dump(),
              R"({"enabled":true,"slots":[{"id":"launcher_sidebar","enabled":true,"width":300,"height":250}],)"
              R"("frame_url":null,"network":null,"network_id":null,"personalised_requires_consent":true,)"
              R"("why_url":"https://vornclient.com/legal/cookies#ads","house_ads":[]})");
    EXPECT_EQ(value_of("api_health").dump(), R"({"status":"ok","database":"ok","redis":"ok","version":"mock"})");
}

}  // namespace
}  // namespace vorn
