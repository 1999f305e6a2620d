// The cosmetics, shop, entitlements, news, advertising and health requests against a loopback
// service: what goes out, how every kind of answer reads, and the news cache on disk.

#include <gtest/gtest.h>

#include <fstream>

#include "api/api_client.h"
#include "api/session.h"
#include "content/cosmetics.h"
#include "content/news.h"
#include "content/service_status.h"
#include "content/shop.h"
#include "fsutil/time.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using testing::TestResponse;
using testing::TestServer;

// Runs the request functions in this process against a loopback server and compares what they
// answer, as compact JSON, with literal texts. A test routes a canned answer, runs the coroutine
// to its end through run, then looks at what the server received. outcome turns success and
// failure alike into one text, so a single table can hold both. The fixture's client starts with a
// stored session, which signed requests must show and public ones must leave out. NewsTest adds a
// cache folder, to tell the answers that write the copy from those that fall back on it.
constexpr std::string_view kServerProblem = "The Vorn servers had a problem - try again shortly";

// The page's view of a result: the answer as written, or the error object.
template <typename T>
std::string outcome(const Result<T>& result) {
    // Errors come out with their keys sorted (code, kind, message, status), while a value keeps
    // the order of its record. The literals in the tables follow these two orders.
    if (!result) return json_compact(app_error_to_json(result.error())).value();
    return json_compact(write_json(*result)).value();
}

// Adds the prefix that failures to read an answer carry, so a case names only the reason:
// malformed("missing field `id`") expects the detail "malformed data: missing field `id`".
std::string malformed(std::string_view detail) {
    return json_compact(app_error_to_json(AppError::internal(fmt::format("malformed data: {}", detail)))).value();
}

// The code is the service's own, the message the general one. It does not fit codes that have
// their own message: a 503 with payments_coming_soon reads "Payments are coming soon."
std::string server_problem(std::uint16_t status, std::string_view code) {
    return json_compact(app_error_to_json(AppError::api(status, std::string(code), std::string(kServerProblem))))
        .value();
}

const std::string kRateLimited = R"({"kind":"rate_limited","message":"Too many attempts - try again in a moment",)"
                                 R"("retry_after":30})";

// The 30 in the header is the retry_after that kRateLimited expects, so the two change together.
// The code in the body does not show up in the error.
TestResponse too_many() {
    TestResponse r = TestResponse::json(R"({"code":"slow_down"})", 429);
    r.headers.emplace_back("Retry-After", "30");
    return r;
}

class ContentRequestsTest : public ::testing::Test {
protected:
    // The base ends in /v1, which is why the routes and expected targets below all start with it.
    void SetUp() override { client = make_client(server->base_url() + "/v1"); }

    // Takes the base address so that a test can also build a client that points at a port nobody
    // listens on. Clients built here share the fixture's one credential store and must not outlive
    // it.
    std::unique_ptr<ApiClient> make_client(const std::string& api_base) {
        auto built = build_api_client(runtime.executor(), nullptr, api_base, false);
        EXPECT_TRUE(built);
        auto out = std::move(*built);
        // Has to be set before store_session, which needs somewhere to put the session.
        out->credentials = &store;
        // The access token "tok" is what signed requests must send as "Bearer tok".
        auto stored = testing::run_task(runtime, store_session(*out, StoredSession{"tok", "ref", 0}));
        // Two layers: whether the coroutine finished at all, and whether storing the session
        // succeeded.
        EXPECT_TRUE(stored && *stored);
        return out;
    }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        // An empty result means the coroutine did not finish. Throwing then ends the test with a
        // clear reason; a request that finished with an error is no exception and is returned for
        // the test to examine.
        auto out = testing::run_task(runtime, std::move(task));
        if (!out) throw std::runtime_error("the request never finished");
        return std::move(*out);
    }

    std::vector<std::string> targets() {
        std::vector<std::string> out;
        // For example "GET /v1/ads/config". The list is in order of arrival, so comparing it
        // checks the sequence and the number of requests together.
        for (const auto& r : server->requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    // Declared first and so destroyed last: the client is built on its executor.
    Runtime runtime;
    std::unique_ptr<TestServer> server = TestServer::start_http();
    testing::MemoryCredentialStore store;
    // Declared last and so destroyed first, while the store it points to and the runtime still
    // exist.
    std::unique_ptr<ApiClient> client;
};

// ---- cosmetics ---------------------------------------------------------------------------------

TEST_F(ContentRequestsTest, TheCatalogueGoesWithoutTheSessionAndIsWrittenWhole) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string expected;
    };
    // The first answer lists the keys backwards, so the expected order can only come from the
    // record; "extra" is dropped. Inside render, which has no fixed fields, keys are sorted:
    // {"z":1,"a":[2]} becomes {"a":[2],"z":1}. A repeated key is tolerated there, the last value
    // winning, but a repeated field of the item itself is an error. An empty body and a 204 both
    // read as null, which is not a list.
    const Case cases[] = {
        {"every key, in the record's order",
         TestResponse::json(R"([{"description":"d","color":"#fff","render":{"z":1,"a":[2]},"model_url":"m",)"
                            R"("emissive_url":"e","texture_url":"t","preview_url":"p","asset_url":"a",)"
                            R"("rarity":"epic","slot":"back","kind":"cape","name":"N","id":"c1","extra":1}])"),
         R"([{"id":"c1","name":"N","kind":"cape","slot":"back","rarity":"epic","asset_url":"a","preview_url":"p",)"
         R"("texture_url":"t","emissive_url":"e","model_url":"m","render":{"a":[2],"z":1},"color":"#fff",)"
         R"("description":"d"}])"},
        {"absent and null values are empty texts and nulls, never missing",
         TestResponse::json(R"([{"id":"c1","name":"N","kind":"cape","slot":null,"rarity":null,"description":null,)"
                            R"("asset_url":null}])"),
         R"([{"id":"c1","name":"N","kind":"cape","slot":"","rarity":"","asset_url":null,"preview_url":null,)"
         R"("texture_url":null,"emissive_url":null,"model_url":null,"render":null,"color":null,"description":""}])"},
        {"a key repeated inside render keeps its last value",
         TestResponse::json(R"([{"id":"c1","name":"N","kind":"k","render":{"b":1,"b":2}}])"),
         R"([{"id":"c1","name":"N","kind":"k","slot":"","rarity":"","asset_url":null,"preview_url":null,)"
         R"("texture_url":null,"emissive_url":null,"model_url":null,"render":{"b":2},"color":null,"description":""}])"},
        {"an empty list", TestResponse::json("[]"), "[]"},
        {"an empty body", TestResponse::json(""), malformed("invalid type: null, expected a sequence")},
        {"204", TestResponse::text("", 204), malformed("invalid type: null, expected a sequence")},
        {"an item without kind", TestResponse::json(R"([{"id":"c1","name":"N"}])"), malformed("missing field `kind`")},
        {"an id given twice", TestResponse::json(R"([{"id":"c1","id":"c1","name":"N","kind":"k"}])"),
         malformed("duplicate field `id`")},
        {"503", TestResponse::json(R"({"code":"maintenance"})", 503), server_problem(503, "maintenance")},
        {"429", too_many(), kRateLimited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, at(0) below would still be the first case's request.
        server->clear_requests();
        server->route("GET", "/v1/cosmetics", c.answer);
        EXPECT_EQ(outcome(run(cosmetics_catalog(*client))), c.expected);
        // The client does hold a session here, so the missing header shows that the request itself
        // leaves it out.
        EXPECT_EQ(server->requests().at(0).header_count("Authorization"), 0u);
    }

    // Something after the list spoils the whole answer. Only the start of the detail is compared.
    server->route("GET", "/v1/cosmetics", TestResponse::json(R"([] x)"));
    auto trailing = run(cosmetics_catalog(*client));
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().kind, ErrorKind::Internal);
    EXPECT_TRUE(trailing.error().detail.starts_with("malformed data: ")) << trailing.error().detail;
}

TEST_F(ContentRequestsTest, TheUsersCosmeticsKeepOnlyIdsAndSortTheSlots) {
    struct Case {
        const char* label;
        std::string body;
        std::string expected;
    };
    // Entries of "owned" are read leniently: a text, or an object whose id is a text, counts, and
    // the rest are skipped, so seven entries give a, b and c. The slots are strict, a null there
    // being an error. Byte order puts "Aura" before "cape", since capitals come before small
    // letters. A null "owned" is an empty list, but a missing one is an error.
    const Case cases[] = {
        {"ids and records mixed, slots in byte order",
         R"({"owned":["a",{"id":"b","acquired_at":"t"},{"name":"no id"},{"id":5},7,null,"c"],)"
         R"("equipped":{"hat":"h","cape":"c","Aura":"x"},"other":1})",
         R"({"owned":["a","b","c"],"equipped":{"Aura":"x","cape":"c","hat":"h"}})"},
        {"without equipped", R"({"owned":["a"]})", R"({"owned":["a"],"equipped":{}})"},
        {"equipped null", R"({"owned":["a"],"equipped":null})", R"({"owned":["a"],"equipped":{}})"},
        {"owned null", R"({"owned":null,"equipped":{"cape":"c"}})", R"({"owned":[],"equipped":{"cape":"c"}})"},
        {"without owned", R"({"equipped":{}})", malformed("missing field `owned`")},
        {"owned twice", R"({"owned":[],"owned":[]})", malformed("duplicate field `owned`")},
        {"owned of another type", R"({"owned":"a"})", malformed("invalid type: string \"a\", expected a sequence")},
        {"a slot that is no text", R"({"owned":[],"equipped":{"cape":null}})",
         malformed("invalid type: null, expected a string")},
        {"an empty body", "", malformed("invalid type: null, expected struct MyCosmetics")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Routing the same path again replaces the previous case's answer.
        server->route("GET", "/v1/me/cosmetics", TestResponse::json(c.body));
        EXPECT_EQ(outcome(run(cosmetics_mine(*client))), c.expected);
    }
    // The log is not cleared in this test, so the latest request is the one to look at.
    EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer tok");

    server->route("GET", "/v1/me/cosmetics", TestResponse::text("", 204));
    EXPECT_EQ(outcome(run(cosmetics_mine(*client))), malformed("invalid type: null, expected struct MyCosmetics"));
    // A second value after the object is refused, however empty it is.
    server->route("GET", "/v1/me/cosmetics", TestResponse::json(R"({"owned":[]}{})"));
    EXPECT_EQ(run(cosmetics_mine(*client)).error().kind, ErrorKind::Internal);
}

TEST_F(ContentRequestsTest, EquippingSendsTheWholeWishAfterReadingTheServicesSlots) {
    // The service has a hat and a cape on, and the wish below names only a hat. The read is what
    // tells the client that the cape must come off.
    server->route("GET", "/v1/me/cosmetics",
                  TestResponse::json(R"({"owned":["c1","h1","h2"],"equipped":{"hat":"h1","cape":"c1"}})"));
    // Differs from the wish on purpose of the check below: "zz" was not asked for, and it must
    // still come through.
    server->route("PUT", "/v1/me/cosmetics/equipped",
                  TestResponse::json(R"({"owned":["c1","h1","h2"],"equipped":{"hat":"h2","zz":"q"}})"));

    auto equipped = run(cosmetics_equip(*client, {{"hat", "h2"}}));
    // The service's answer to the write, as it stands: it is not compared with the wish.
    EXPECT_EQ(outcome(equipped), R"({"owned":["c1","h1","h2"],"equipped":{"hat":"h2","zz":"q"}})");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/me/cosmetics", "PUT /v1/me/cosmetics/equipped"}));
    // The second request is the write. With {"hat":"h1","cape":"c1"} worn and {"hat":"h2"} wished,
    // the body names both slots: the cape as null, to clear it, and the hat with its new id.
    // Leaving the cape out would not tell the service to remove it.
    const auto put = server->requests().at(1);
    EXPECT_EQ(put.body, R"({"equipped":{"cape":null,"hat":"h2"}})");
    EXPECT_EQ(put.header("Authorization"), "Bearer tok");
    EXPECT_EQ(put.header("Content-Type"), "application/json");
}

TEST_F(ContentRequestsTest, EquippingFailures) {
    struct Case {
        const char* label;
        TestResponse get;
        TestResponse put;
        // How many requests the server must have seen: 1 when the read failed and no write may
        // follow, 2 when both went out.
        std::size_t requests;
        std::string expected;
    };
    // Also used as the write's answer in the cases where no write may happen: a write sent by
    // mistake would then succeed and show up in both the outcome and the count.
    const TestResponse good_get = TestResponse::json(R"({"owned":[],"equipped":{}})");
    // A failed or unreadable read ends the equip with the read's own error, since without the worn
    // slots the full wish cannot be built. When the write fails, known codes are answered with a
    // message of their own. A 204 is an error too, because the answer has to be the new state.
    const Case cases[] = {
        {"a failed read sends no write", TestResponse::json(R"({"code":"maintenance"})", 503), good_get, 1,
         server_problem(503, "maintenance")},
        {"an unreadable read sends no write", TestResponse::json(R"({"equipped":{}})"), good_get, 1,
         malformed("missing field `owned`")},
        {"a write answered 204 is malformed even if applied", good_get, TestResponse::text("", 204), 2,
         malformed("invalid type: null, expected struct MyCosmetics")},
        {"a cosmetic not owned", good_get, TestResponse::json(R"({"code":"cosmetic_not_owned"})", 403), 2,
         R"({"code":"cosmetic_not_owned","kind":"api","message":"You don't own that cosmetic","status":403})"},
        {"a cosmetic in the wrong slot", good_get, TestResponse::json(R"({"code":"wrong_slot"})", 400), 2,
         R"({"code":"wrong_slot","kind":"api","message":"That cosmetic does not go in that slot","status":400})"},
        {"rate limited", good_get, too_many(), 2, kRateLimited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route("GET", "/v1/me/cosmetics", c.get);
        server->route("PUT", "/v1/me/cosmetics/equipped", c.put);
        // The read says that nothing is owned, and yet the write goes out: whether a cosmetic may
        // be worn is left to the service.
        EXPECT_EQ(outcome(run(cosmetics_equip(*client, {{"wings", "w1"}}))), c.expected);
        EXPECT_EQ(server->requests().size(), c.requests);
    }
}

TEST_F(ContentRequestsTest, SignedInRequestsWithoutASessionSendNothing) {
    // Storing no session removes the one that SetUp put there.
    auto signed_out = run(store_session(*client, std::nullopt));
    ASSERT_TRUE(signed_out);
    EXPECT_EQ(run(cosmetics_mine(*client)).error().kind, ErrorKind::Unauthorized);
    // Even an empty wish needs the session, and equipping fails before its first read.
    EXPECT_EQ(run(cosmetics_equip(*client, {})).error().kind, ErrorKind::Unauthorized);
    EXPECT_EQ(run(me_entitlements(*client)).error().kind, ErrorKind::Unauthorized);
    EXPECT_EQ(run(shop_checkout(*client, {"p", std::nullopt, "card"})).error().kind, ErrorKind::Unauthorized);
    // Every call above failed on the client's side. A request that went out unsigned, to be
    // refused by the service, would leave an entry here.
    EXPECT_TRUE(server->requests().empty());
}

// ---- shop and entitlements ---------------------------------------------------------------------

TEST_F(ContentRequestsTest, TheShopCatalogueWithItsDefaults) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string expected;
    };
    // A product needs only its id: missing texts become empty, numbers 0, flags false and
    // preview_key null. A list given as null is an empty list. Leniency ends at wrong types: a
    // price of 1.5 is an error and is not rounded.
    const Case cases[] = {
        {"without a subscription, a product with only its id", TestResponse::json(R"({"products":[{"id":"p1"}]})"),
         R"({"currency":"","subscription":null,"products":[{"id":"p1","kind":"","cosmetic_ids":[],"name":"",)"
         R"("description":"","price_cents":0,"vorn_plus_only":false,"vorn_plus_discount_pct":0,"featured":false,)"
         R"("preview_key":null,"rarity":"","new":false}]})"},
        {"a subscription with perks, in the record's order",
         TestResponse::json(R"({"subscription":{"perks":[{"icon":"i","id":"k"}],"price_yearly_cents":3999,)"
                            R"("price_monthly_cents":499,"id":"vorn_plus"},"currency":"EUR","products":null})"),
         R"({"currency":"EUR","subscription":{"id":"vorn_plus","name":"","price_monthly_cents":499,)"
         R"("price_yearly_cents":3999,"perks":[{"id":"k","title":"","description":"","icon":"i"}]},"products":[]})"},
        {"a subscription of null", TestResponse::json(R"({"subscription":null,"currency":null})"),
         R"({"currency":"","subscription":null,"products":[]})"},
        {"a product without id", TestResponse::json(R"({"products":[{"name":"x"}]})"), malformed("missing field `id`")},
        {"a price that is no whole number", TestResponse::json(R"({"products":[{"id":"p","price_cents":1.5}]})"),
         malformed("invalid type: floating point `1.5`, expected i64")},
        {"an empty body", TestResponse::json(""), malformed("invalid type: null, expected struct ShopCatalog")},
        {"204", TestResponse::text("", 204), malformed("invalid type: null, expected struct ShopCatalog")},
        {"503", TestResponse::json(R"({"code":"maintenance"})", 503), server_problem(503, "maintenance")},
        {"429", too_many(), kRateLimited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route("GET", "/v1/shop/catalog", c.answer);
        EXPECT_EQ(outcome(run(shop_catalog(*client))), c.expected);
        // Shop prices are public: the stored session is not sent along.
        EXPECT_EQ(server->requests().at(0).header_count("Authorization"), 0u);
    }
}

TEST_F(ContentRequestsTest, PaymentMethods) {
    struct Case {
        const char* label;
        std::string body;
        std::string expected;
    };
    // An empty "expected" marks the case that must fail with a detail checked only by its start;
    // the loop below branches on it.
    const Case cases[] = {
        {"without note and availability", R"([{"id":"card"}])",
         R"([{"id":"card","name":"","available":false,"note":null}])"},
        {"complete", R"([{"note":"Coming soon","available":true,"name":"PayPal","id":"paypal"}])",
         R"([{"id":"paypal","name":"PayPal","available":true,"note":"Coming soon"}])"},
        {"an object instead of a list", R"({"id":"card"})", malformed("invalid type: map, expected a sequence")},
        {"text after the list", R"([] [])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->route("GET", "/v1/shop/payment-methods", TestResponse::json(c.body));
        auto methods = run(shop_payment_methods(*client));
        if (c.expected.empty()) {
            ASSERT_FALSE(methods);
            EXPECT_TRUE(methods.error().detail.starts_with("malformed data: "));
        } else {
            EXPECT_EQ(outcome(methods), c.expected);
        }
    }
}

TEST_F(ContentRequestsTest, CheckoutPassesTheServicesAnswerOn) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string expected;
    };
    const Case cases[] = {
        {"204 is null", TestResponse::text("", 204), "null"},
        {"an empty body is null", TestResponse::json(""), "null"},
        {"an object, its keys sorted and the last of a repeated key kept",
         TestResponse::json(R"({"url":"https://pay","id":1,"id":2})"), R"({"id":2,"url":"https://pay"})"},
        {"text after the value", TestResponse::json(R"({} {})"), ""},
        {"no payments yet", TestResponse::json(R"({"code":"payments_coming_soon"})", 503),
         R"({"code":"payments_coming_soon","kind":"api","message":"Payments are coming soon.","status":503})"},
        {"429", too_many(), kRateLimited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route("POST", "/v1/shop/checkout", c.answer);
        // The order is product, subscription, method. Only the subscription is chosen here.
        auto paid = run(shop_checkout(*client, {std::nullopt, "vorn_plus", "paypal"}));
        // The case with text after the value: an error of kind Internal, whose detail is left
        // open.
        if (c.expected.empty()) {
            ASSERT_FALSE(paid);
            EXPECT_EQ(paid.error().kind, ErrorKind::Internal);
        } else {
            EXPECT_EQ(outcome(paid), c.expected);
        }
        const auto sent = server->requests().at(0);
        // The product that was not chosen is left out of the body, not sent as null.
        EXPECT_EQ(sent.body, R"({"method":"paypal","subscription":"vorn_plus"})");
        EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    }

    // Emptied so that the check at the end sees this call alone: a choice of both is refused
    // before anything is sent.
    server->clear_requests();
    auto both = run(shop_checkout(*client, {"p", "vorn_plus", "card"}));
    ASSERT_FALSE(both);
    EXPECT_EQ(outcome(both), R"({"kind":"invalid","message":"Choose a product or a subscription"})");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ContentRequestsTest, Entitlements) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string expected;
    };
    // A missing key and a null give the same defaults. "since" and "until" may be any JSON value,
    // here a number and an object, and pass through with only the object's keys sorted. The owned
    // ids are stricter than in the user's cosmetics: a number in the list is an error here, where
    // the other request skips it.
    const Case cases[] = {
        {"owned null and no subscription", TestResponse::json(R"({"owned_cosmetics":null})"),
         R"({"vorn_plus":{"active":false,"since":null,"until":null,"source":null},"owned_cosmetics":[]})"},
        {"an empty object", TestResponse::json("{}"),
         R"({"vorn_plus":{"active":false,"since":null,"until":null,"source":null},"owned_cosmetics":[]})"},
        {"times passed on as they came",
         TestResponse::json(R"({"owned_cosmetics":["a"],"vorn_plus":{"source":"gift","until":{"y":1,"b":2},)"
                            R"("since":1760000000,"active":true}})"),
         R"({"vorn_plus":{"active":true,"since":1760000000,"until":{"b":2,"y":1},"source":"gift"},)"
         R"("owned_cosmetics":["a"]})"},
        {"active as a text", TestResponse::json(R"({"vorn_plus":{"active":"yes"}})"),
         malformed("invalid type: string \"yes\", expected a boolean")},
        {"an owned id that is no text", TestResponse::json(R"({"owned_cosmetics":[1]})"),
         malformed("invalid type: integer `1`, expected a string")},
        {"204", TestResponse::text("", 204), malformed("invalid type: null, expected struct Entitlements")},
        {"503", TestResponse::json(R"({"code":"maintenance"})", 503), server_problem(503, "maintenance")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->route("GET", "/v1/me/entitlements", c.answer);
        EXPECT_EQ(outcome(run(me_entitlements(*client))), c.expected);
        // The log grows from case to case, so the last entry belongs to this one.
        EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer tok");
    }
}

// ---- advertising and health --------------------------------------------------------------------

const std::string kDefaultAds = R"({"enabled":false,"slots":[],"frame_url":null,"network":null,"network_id":null,)"
                                R"("personalised_requires_consent":false,"why_url":null,"house_ads":[]})";

TEST_F(ContentRequestsTest, AdsConfigurationFallsBackToAdvertisingOff) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string expected;
    };
    // One bad part discards the whole configuration: a house ad without alt or a repeated key
    // turns advertising off even though "enabled" was true. The defaults differ by level: a slot
    // that says nothing is enabled, a configuration that says nothing is not. The width 4294967296
    // is 2^32, one more than an unsigned 32-bit number can hold.
    const Case cases[] = {
        {"an empty object", TestResponse::json("{}"), kDefaultAds},
        {"a slot with only its id",
         TestResponse::json(R"({"enabled":true,"slots":[{"id":"launcher_sidebar"}],"extra":1})"),
         R"({"enabled":true,"slots":[{"id":"launcher_sidebar","enabled":true,"width":0,"height":0}],)"
         R"("frame_url":null,"network":null,"network_id":null,"personalised_requires_consent":false,)"
         R"("why_url":null,"house_ads":[]})"},
        {"everything, in the record's order",
         TestResponse::json(R"({"house_ads":[{"alt":"a","link_url":"l","image_url":"i","id":"h1"}],"why_url":"w",)"
                            R"("personalised_requires_consent":true,"network_id":"n1","network":"net",)"
                            R"("frame_url":"https://f","slots":null,"enabled":true})"),
         R"({"enabled":true,"slots":[],"frame_url":"https://f","network":"net","network_id":"n1",)"
         R"("personalised_requires_consent":true,"why_url":"w","house_ads":[{"id":"h1","image_url":"i",)"
         R"("link_url":"l","alt":"a"}]})"},
        {"house ads null", TestResponse::json(R"({"house_ads":null,"enabled":true})"),
         R"({"enabled":true,"slots":[],"frame_url":null,"network":null,"network_id":null,)"
         R"("personalised_requires_consent":false,"why_url":null,"house_ads":[]})"},
        {"a house ad without alt", TestResponse::json(R"({"enabled":true,"house_ads":[{"id":"h","image_url":"i",)"
                                                      R"("link_url":"l"}]})"),
         kDefaultAds},
        {"a wrong type", TestResponse::json(R"({"enabled":"yes"})"), kDefaultAds},
        {"a width too wide", TestResponse::json(R"({"enabled":true,"slots":[{"id":"s","width":4294967296}]})"),
         kDefaultAds},
        {"a key twice", TestResponse::json(R"({"enabled":true,"enabled":true})"), kDefaultAds},
        {"text after the object", TestResponse::json(R"({"enabled":true} x)"), kDefaultAds},
        {"an empty body", TestResponse::json(""), kDefaultAds},
        {"204", TestResponse::text("", 204), kDefaultAds},
        {"503", TestResponse::json(R"({"code":"maintenance"})", 503), kDefaultAds},
        {"429", too_many(), kDefaultAds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route("GET", "/v1/ads/config", c.answer);
        // ads_config answers a plain configuration, with no error to unwrap, so outcome does not
        // apply; each failure has to show as the default.
        EXPECT_EQ(json_compact(write_json(run(ads_config(*client)))).value(), c.expected);
        EXPECT_EQ(targets(), std::vector<std::string>{"GET /v1/ads/config"}) << "one request, no retry";
        EXPECT_EQ(server->requests().at(0).header_count("Authorization"), 0u);
    }

    // A refused connection is treated like a bad answer: advertising off, and no error for the
    // caller.
    auto unreachable = make_client(fmt::format("http://127.0.0.1:{}/v1", testing::refused_port()));
    EXPECT_EQ(json_compact(write_json(run(ads_config(*unreachable)))).value(), kDefaultAds);
}

TEST_F(ContentRequestsTest, HealthTreatsOnly503AsDown) {
    struct Case {
        const char* label;
        TestResponse answer;
        std::string expected;
    };
    // A 503 becomes a normal answer with the status "down", whatever its body holds, and the other
    // details null. Any other failing status stays an error. The status is passed on as free text,
    // so "degraded" is accepted, but it must be there and must be a text; the other three may be
    // missing.
    const Case cases[] = {
        {"ok", TestResponse::json(R"({"version":"1.2","redis":"ok","database":"ok","status":"ok","uptime":5})"),
         R"({"status":"ok","database":"ok","redis":"ok","version":"1.2"})"},
        {"only a status, whatever it says", TestResponse::json(R"({"status":"degraded"})"),
         R"({"status":"degraded","database":null,"redis":null,"version":null})"},
        {"503 is down", TestResponse::json(R"({"code":"maintenance"})", 503),
         R"({"status":"down","database":null,"redis":null,"version":null})"},
        {"503 without a body is down too", TestResponse::text("", 503),
         R"({"status":"down","database":null,"redis":null,"version":null})"},
        {"500 is a failure", TestResponse::json(R"({"code":"boom"})", 500), server_problem(500, "boom")},
        {"429", too_many(), kRateLimited},
        {"a database that is an object", TestResponse::json(R"({"status":"ok","database":{"ok":true}})"),
         malformed("invalid type: map, expected a string")},
        {"a status that is no text", TestResponse::json(R"({"status":1})"),
         malformed("invalid type: integer `1`, expected a string")},
        {"without status", TestResponse::json(R"({"database":"ok"})"), malformed("missing field `status`")},
        {"an empty body", TestResponse::json(""), malformed("invalid type: null, expected struct Health")},
        {"204", TestResponse::text("", 204), malformed("invalid type: null, expected struct Health")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->clear_requests();
        server->route("GET", "/v1/health", c.answer);
        EXPECT_EQ(outcome(run(api_health(*client))), c.expected);
        // A single entry shows that a failing answer is not tried again.
        EXPECT_EQ(targets(), std::vector<std::string>{"GET /v1/health"});
    }

    // A stray bracket after a complete object makes the answer unreadable, although the object
    // alone would be a good one.
    server->route("GET", "/v1/health", TestResponse::json(R"({"status":"ok"}])"));
    EXPECT_EQ(run(api_health(*client)).error().kind, ErrorKind::Internal);

    // With no answer at all the result is a network error and not "down": that status is kept for
    // a service that says so itself.
    auto unreachable = make_client(fmt::format("http://127.0.0.1:{}/v1", testing::refused_port()));
    EXPECT_EQ(run(api_health(*unreachable)).error().kind, ErrorKind::Network);
}

// ---- news and its cache ------------------------------------------------------------------------

constexpr std::string_view kWebBase = "https://web.example/";

// Adds a cache folder of its own to the fixture, and get(), which asks for the news with that
// folder and kWebBase. The server, the client and its session are those of the base class, so a
// test can switch from a working service to an unreachable one and keep the same copy on disk.
class NewsTest : public ContentRequestsTest {
protected:
    Result<NewsFeed> get(ApiClient& with) { return run(news_get(with, cache_dir, kWebBase)); }
    Result<NewsFeed> get() { return get(*client); }

    // Leaves the fixture's own client and server as they are, so both can be used within one test.
    std::unique_ptr<ApiClient> unreachable_client() {
        return make_client(fmt::format("http://127.0.0.1:{}/v1", testing::refused_port()));
    }

    // Declared before the two paths made from it.
    testing::TempDir dir;
    // Only the temporary folder exists at first; neither "data" nor "cache" has been made yet,
    // which the first test relies on.
    std::filesystem::path cache_dir = dir / "data" / "cache";
    std::filesystem::path cache_file = cache_dir / "news.json";
};

TEST_F(NewsTest, AFreshAnswerIsFilledStoredAndAnswered) {
    // One item for each way a link comes about: a slug and no link, a link under the name
    // link_url, and an empty link.
    server->route("GET", "/v1/news",
                  TestResponse::json(R"([{"id":"n1","title":"A","slug":"spring","tag":"t","extra":1},)"
                                     R"({"id":"n2","title":"B","link_url":"https://l","summary":null},)"
                                     R"({"id":"n3","title":"C","url":""}])"));
    // Taken before the call, so that fetched_at can be held between two readings of the same
    // clock.
    const std::uint64_t before = unix_now();
    auto feed = get();
    ASSERT_TRUE(feed) << app_error_message(feed.error());
    EXPECT_FALSE(feed->cached);
    EXPECT_GE(feed->fetched_at, before);
    EXPECT_LE(feed->fetched_at, unix_now());
    ASSERT_EQ(feed->items.size(), 3u);
    EXPECT_EQ(feed->items[0].url, "https://web.example/news#spring");
    EXPECT_EQ(feed->items[1].url, "https://l");
    // An empty link counts as given and is not filled in; only a missing one is.
    EXPECT_EQ(feed->items[2].url, "");

    const auto sent = server->requests().at(0);
    // The request adds the limit itself. The route above is registered without a query and still
    // answers it.
    EXPECT_EQ(sent.target, "/v1/news?limit=12");
    EXPECT_EQ(sent.header_count("Authorization"), 0u);

    // The folder did not exist: it is made, and the copy is the pretty form of the answer.
    EXPECT_EQ(testing::read_file(cache_file),
              fmt::format(R"({{
  "items": [
    {{
      "id": "n1",
      "slug": "spring",
      "title": "A",
      "summary": "",
      "body_md": "",
      "image_url": null,
      "url": "https://web.example/news#spring",
      "tag": "t",
      "published_at": null
    }},
    {{
      "id": "n2",
      "slug": null,
      "title": "B",
      "summary": "",
      "body_md": "",
      "image_url": null,
      "url": "https://l",
      "tag": null,
      "published_at": null
    }},
    {{
      "id": "n3",
      "slug": null,
      "title": "C",
      "summary": "",
      "body_md": "",
      "image_url": null,
      "url": "",
      "tag": null,
      "published_at": null
    }}
  ],
  "cached": false,
  "fetched_at": {}
}})",
                          feed->fetched_at));
    // Writing the copy must leave no temporary file behind next to it.
    EXPECT_FALSE(testing::temp_sibling_left(cache_dir / "news.json"));
}

TEST_F(NewsTest, AnEmptyListIsAnAnswerAndReplacesTheCopy) {
    // An older copy with one item, so that a fallback to it would be seen.
    testing::write_file(cache_file, R"({"items":[{"id":"old","title":"Old"}],"cached":false,"fetched_at":5})");
    server->route("GET", "/v1/news", TestResponse::json("[]"));
    auto feed = get();
    ASSERT_TRUE(feed);
    EXPECT_EQ(outcome(feed), fmt::format(R"({{"items":[],"cached":false,"fetched_at":{}}})", feed->fetched_at));
    // Read back with the cache's own reader: the copy must now hold the empty list, or the next
    // failure would bring the old item back.
    auto stored = read_news_feed(testing::read_file(cache_file));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->items.empty());
}

TEST_F(NewsTest, FailuresAnswerTheStoredCopyUnchanged) {
    // Differs from what a fresh write would give: it leaves out optional keys and has an unknown
    // one, "x". Any rewrite of the file would therefore show, even one that kept the same news.
    const std::string stored =
        R"({"items":[{"id":"n1","title":"Old","url":null}],"cached":false,"fetched_at":1700000000,"x":1})";
    // The same item with its defaults filled in. "cached" turns from false to true, while
    // fetched_at keeps the time of the original fetch.
    const std::string expected =
        R"({"items":[{"id":"n1","slug":null,"title":"Old","summary":"","body_md":"","image_url":null,"url":null,)"
        R"("tag":null,"published_at":null}],"cached":true,"fetched_at":1700000000})";
    struct Case {
        const char* label;
        TestResponse answer;
    };
    // An answer that arrives but cannot be read falls back on the copy just as a 503 does. In the
    // case with both names, url and link_url are one field, so giving both counts as giving it
    // twice.
    const Case cases[] = {
        {"503", TestResponse::json(R"({"code":"maintenance"})", 503)},
        {"429", too_many()},
        {"an empty body", TestResponse::json("")},
        {"204", TestResponse::text("", 204)},
        {"an object", TestResponse::json(R"({"items":[]})")},
        {"an item without title", TestResponse::json(R"([{"id":"n1"}])")},
        {"a link under both names", TestResponse::json(R"([{"id":"n1","title":"t","url":"a","link_url":"b"}])")},
        {"text after the list", TestResponse::json("[] []")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew for each case, so a change made by one case cannot help or spoil the next.
        testing::write_file(cache_file, stored);
        server->route("GET", "/v1/news", c.answer);
        // Stored links are not filled again, and the stored "cached" is not what is answered.
        EXPECT_EQ(outcome(get()), expected);
        // Byte for byte: answering from the copy does not touch it, so neither "cached" nor the
        // time of the fetch is updated on disk.
        EXPECT_EQ(testing::read_file(cache_file), stored);
    }

    testing::write_file(cache_file, stored);
    // The fallback must also work when no answer comes at all.
    auto unreachable = unreachable_client();
    EXPECT_EQ(outcome(get(*unreachable)), expected);
}

TEST_F(NewsTest, WithoutAUsableCopyTheFirstFailureIsTheAnswer) {
    struct Case {
        const char* label;
        std::optional<std::string> file;  // none: no cache file
    };
    // Each of the three keys is required in a stored copy, and a copy that lacks one counts as no
    // copy at all. Its own defect is not what the caller gets to hear.
    const Case cases[] = {
        {"no copy", std::nullopt},
        {"a copy without fetched_at", R"({"items":[],"cached":false})"},
        {"a copy without items", R"({"cached":false,"fetched_at":1})"},
        {"a copy without cached", R"({"items":[],"fetched_at":1})"},
        {"a copy that is no JSON", "{"},
        {"an empty copy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous case's file; where there is none, or not even the folder, remove
        // does nothing.
        std::filesystem::remove(cache_file);
        if (c.file) testing::write_file(cache_file, *c.file);

        // Three different failures in turn, a refusal, an unreadable answer and no connection:
        // each must come through as itself.
        server->route("GET", "/v1/news", TestResponse::json(R"({"code":"maintenance"})", 503));
        EXPECT_EQ(outcome(get()), server_problem(503, "maintenance"));
        server->route("GET", "/v1/news", TestResponse::json(""));
        EXPECT_EQ(outcome(get()), malformed("invalid type: null, expected a sequence"));
        auto unreachable = unreachable_client();
        EXPECT_EQ(get(*unreachable).error().kind, ErrorKind::Network);

        if (c.file) {
            EXPECT_EQ(testing::read_file(cache_file), *c.file) << "a failed request never writes";
        }
    }
}

TEST_F(NewsTest, ACopyThatCannotBeWrittenStillAnswersTheNews) {
    // A file where the cache folder should be: the folder cannot be made.
    testing::write_file(cache_dir, "in the way");
    // The item has neither link nor slug, which the link check below depends on.
    server->route("GET", "/v1/news", TestResponse::json(R"([{"id":"n1","title":"A"}])"));
    auto feed = get();
    // The news was fetched, so a failure to store it is not passed on to the caller.
    ASSERT_TRUE(feed) << app_error_message(feed.error());
    EXPECT_FALSE(feed->cached);
    ASSERT_EQ(feed->items.size(), 1u);
    // Without a slug the built link is the news page alone, with no "#" after it.
    EXPECT_EQ(feed->items[0].url, "https://web.example/news");
    EXPECT_EQ(testing::read_file(cache_dir), "in the way");
}

TEST_F(NewsTest, MockModeKeepsItsOwnCopy) {
    // An ordinary copy with an item that the mock news does not have, so reading or replacing it
    // would be noticed.
    const std::string real_copy = R"({"items":[{"id":"real","title":"Real"}],"cached":false,"fetched_at":3})";
    testing::write_file(cache_file, real_copy);
    // The client is switched over after it was built and still has the server's address; the empty
    // request log below shows that it no longer uses it.
    client->mock_mode = true;
    auto feed = get();
    ASSERT_TRUE(feed) << app_error_message(feed.error());
    ASSERT_EQ(feed->items.size(), 6u);
    EXPECT_EQ(feed->items[0].id, "n1");
    EXPECT_EQ(feed->items[0].slug, "n1");
    EXPECT_EQ(feed->items[0].url, "https://vornclient.com/news/0-9") << "read from link_url";
    EXPECT_TRUE(server->requests().empty());
    // Mock news must not replace the real copy, or it would be answered as real news at the next
    // failure outside mock mode.
    EXPECT_EQ(testing::read_file(cache_file), real_copy);
    // The copy under the mock's own name reads back to the same items, with the links already
    // filled in.
    auto mock_copy = read_news_feed(testing::read_file(cache_dir / "news-mock.json"));
    ASSERT_TRUE(mock_copy);
    EXPECT_EQ(mock_copy->items, feed->items);
}

}  // namespace
}  // namespace vorn
