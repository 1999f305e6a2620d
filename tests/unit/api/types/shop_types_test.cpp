/*
 * Pins how the shop answers (catalogue, payment methods, entitlements) are read from JSON and
 * written back. The table tests cover defaults, nulls, number ranges, duplicates and the array
 * form of each struct, with `reads` rows giving the expected output and `fails` rows the expected
 * message. The last two tests go through the response readers, where a missing body or a 204
 * status counts as null and is refused. Reading is all or nothing: a fault deep inside a product
 * or perk fails the answer that holds it.
 */
#include <gtest/gtest.h>

#include "api/types/shop_types.h"
#include "unit/api/types/wire_cases.h"

namespace vorn {
namespace {

using wire_test::answer;
using wire_test::expect_wire_cases;
using wire_test::fails;
using wire_test::reads;

// The catalogue produced when nothing is sent. No top-level field is required, and an absent
// subscription is written as null, not as an empty object.
constexpr std::string_view kEmptyCatalog = R"({"currency":"","subscription":null,"products":[]})";
// The text written for a product sent with only its `id`, the single required field. Texts and
// lists are empty, the price and the discount are 0, and the flags are false; `preview_key` alone
// defaults to null.
constexpr std::string_view kBareProduct =
    R"({"id":"p1","kind":"","cosmetic_ids":[],"name":"","description":"","price_cents":0,"vorn_plus_only":false,)"
    R"("vorn_plus_discount_pct":0,"featured":false,"preview_key":null,"rarity":"","new":false})";

// Wraps one written product in an otherwise empty catalogue. The doubled braces are `fmt` escapes
// for literal ones, and only the inner `{}` is replaced. Braces inside `product` are left alone,
// because `fmt` parses the format string and not its arguments.
std::string catalog_with_product(std::string_view product) {
    return fmt::format(R"({{"currency":"","subscription":null,"products":[{}]}})", product);
}

// Null stands for the default in texts and lists but is an error in prices, discounts and flags,
// so a price of null can't pass silently as 0. Amounts are signed 64-bit integers in cents: both
// ends of the range must come back digit for digit, 9223372036854775808 is one too many, and `5e2`
// is refused as floating point although it equals 500. Negative prices are accepted, so reading
// checks the type and not whether the amount makes sense.
TEST(ShopCatalog, Documents) {
    // Array forms nest and mix with objects. In `["EUR",null,[["p1"]]]` the outer array is the
    // catalogue, the next is its product list and the innermost is a product with 11 trailing
    // defaults. In the perks row, one perk is an object and the next is `["k2","T2"]`. A product,
    // a subscription and a perk each need an `id` at position 0, so an empty array fails for them
    // with length 0, while the catalogue accepts one. The product array that is too long has 13
    // elements against 12 fields.
    expect_wire_cases<ShopCatalog>({
        reads("empty object", "{}", kEmptyCatalog),
        reads("empty array", "[]", kEmptyCatalog),
        reads("nulls read as empty or absent", R"({"currency":null,"subscription":null,"products":null})", kEmptyCatalog),
        reads("a product with only an id", R"({"products":[{"id":"p1"}]})", catalog_with_product(kBareProduct)),
        reads("product texts and lists of null read as empty",
              R"({"products":[{"id":"p1","kind":null,"cosmetic_ids":null,"name":null,"description":null,)"
              R"("rarity":null,"preview_key":null}]})",
              catalog_with_product(kBareProduct)),
        reads("every product field",
              R"({"currency":"EUR","products":[{"id":"p1","kind":"bundle","cosmetic_ids":["c1","c2"],"name":"N",)"
              R"("description":"D","price_cents":499,"vorn_plus_only":true,"vorn_plus_discount_pct":20,)"
              R"("featured":true,"preview_key":"k","rarity":"rare","new":true}]})",
              R"({"currency":"EUR","subscription":null,"products":[{"id":"p1","kind":"bundle",)"
              R"("cosmetic_ids":["c1","c2"],"name":"N","description":"D","price_cents":499,"vorn_plus_only":true,)"
              R"("vorn_plus_discount_pct":20,"featured":true,"preview_key":"k","rarity":"rare","new":true}]})"),
        reads("prices at the ends of the range",
              R"({"products":[{"id":"a","price_cents":-9223372036854775808},{"id":"b","price_cents":9223372036854775807}]})",
              R"({"currency":"","subscription":null,"products":[)"
              R"({"id":"a","kind":"","cosmetic_ids":[],"name":"","description":"","price_cents":-9223372036854775808,)"
              R"("vorn_plus_only":false,"vorn_plus_discount_pct":0,"featured":false,"preview_key":null,"rarity":"",)"
              R"("new":false},{"id":"b","kind":"","cosmetic_ids":[],"name":"","description":"",)"
              R"("price_cents":9223372036854775807,"vorn_plus_only":false,"vorn_plus_discount_pct":0,"featured":false,)"
              R"("preview_key":null,"rarity":"","new":false}]})"),
        reads("subscription with perks",
              R"({"currency":"USD","subscription":{"id":"plus","price_monthly_cents":399,"perks":[{"id":"k1",)"
              R"("title":"T","icon":null},["k2","T2"]]}})",
              R"({"currency":"USD","subscription":{"id":"plus","name":"","price_monthly_cents":399,)"
              R"("price_yearly_cents":0,"perks":[{"id":"k1","title":"T","description":"","icon":""},)"
              R"({"id":"k2","title":"T2","description":"","icon":""}]},"products":[]})"),
        reads("subscription name and perks of null",
              R"({"subscription":{"id":"plus","name":null,"perks":null}})",
              R"({"currency":"","subscription":{"id":"plus","name":"","price_monthly_cents":0,"price_yearly_cents":0,)"
              R"("perks":[]},"products":[]})"),
        reads("array form", R"(["EUR",null,[["p1"]]])",
              fmt::format(R"({{"currency":"EUR","subscription":null,"products":[{}]}})", kBareProduct)),
        fails("price of null fails the catalogue", R"({"products":[{"id":"p1","price_cents":null}]})",
              "invalid type: null, expected i64"),
        fails("fractional price fails the catalogue", R"({"products":[{"id":"p0"},{"id":"p1","price_cents":1.5}]})",
              "invalid type: floating point `1.5`, expected i64"),
        fails("price with an exponent", R"({"products":[{"id":"p1","price_cents":5e2}]})",
              "invalid type: floating point `500`, expected i64"),
        fails("price past the range", R"({"products":[{"id":"p1","price_cents":9223372036854775808}]})",
              "invalid value: integer `9223372036854775808`, expected i64"),
        fails("discount of null", R"({"products":[{"id":"p1","vorn_plus_discount_pct":null}]})",
              "invalid type: null, expected i64"),
        fails("subscriber flag of null", R"({"products":[{"id":"p1","vorn_plus_only":null}]})",
              "invalid type: null, expected a boolean"),
        fails("new of null", R"({"products":[{"id":"p1","new":null}]})", "invalid type: null, expected a boolean"),
        fails("a cosmetic id that is not a text", R"({"products":[{"id":"p1","cosmetic_ids":["c1",2]}]})",
              "invalid type: integer `2`, expected a string"),
        fails("a product without id", R"({"products":[{"name":"N"}]})", "missing field `id`"),
        fails("product array form short of the id", R"({"products":[[]]})",
              "invalid length 0, expected struct ShopProduct with 12 elements"),
        fails("product array form too long",
              R"({"products":[["p",null,null,null,null,0,false,0,false,null,null,false,0]]})", "trailing characters"),
        fails("monthly price of null", R"({"subscription":{"id":"plus","price_monthly_cents":null}})",
              "invalid type: null, expected i64"),
        fails("subscription without id", R"({"subscription":{"name":"Plus"}})", "missing field `id`"),
        fails("subscription array form short", R"({"subscription":[]})",
              "invalid length 0, expected struct ShopSubscription with 5 elements"),
        fails("subscription as a text", R"({"subscription":"plus"})",
              "invalid type: string \"plus\", expected struct ShopSubscription"),
        fails("perk without id", R"({"subscription":{"id":"plus","perks":[{"title":"T"}]}})", "missing field `id`"),
        fails("perk array form short", R"({"subscription":{"id":"plus","perks":[[]]}})",
              "invalid length 0, expected struct ShopPerk with 4 elements"),
        fails("perk array form too long", R"({"subscription":{"id":"plus","perks":[["k","","","",""]]}})",
              "trailing characters"),
        fails("product id twice", R"({"products":[{"id":"p1","id":"p1"}]})", "duplicate field `id`"),
        fails("currency twice", R"({"currency":"EUR","currency":"EUR"})", "duplicate field `currency`"),
        fails("array form too long", R"(["EUR",null,[],1])", "trailing characters"),
    });
}

// Only `id` is required. A method is unavailable unless the answer says otherwise, and null for
// that flag is an error, not a "no". An absent `name` becomes an empty text, while an absent
// `note` stays null. The answer is a bare list, so a single method sent as an object is refused.
TEST(PaymentMethod, Documents) {
    expect_wire_cases<std::vector<PaymentMethod>>({
        reads("only an id", R"([{"id":"card"}])", R"([{"id":"card","name":"","available":false,"note":null}])"),
        reads("name of null, note given", R"([{"id":"card","name":null,"available":true,"note":"3-D Secure"}])",
              R"([{"id":"card","name":"","available":true,"note":"3-D Secure"}])"),
        reads("array form", R"([["paypal","PayPal",true]])",
              R"([{"id":"paypal","name":"PayPal","available":true,"note":null}])"),
        fails("available of null", R"([{"id":"card","available":null}])", "invalid type: null, expected a boolean"),
        fails("without id", R"([{"name":"Card"}])", "missing field `id`"),
        fails("empty array form", "[[]]", "invalid length 0, expected struct PaymentMethod with 4 elements"),
        fails("array form too long", R"([["card","",false,null,null]])", "trailing characters"),
        fails("an object instead of the list", R"({"id":"card"})", "invalid type: map, expected a sequence"),
    });
}

// The result of an empty answer: inactive and owning nothing. Missing data therefore never grants
// a subscription or a cosmetic.
constexpr std::string_view kNotSubscribed =
    R"({"vorn_plus":{"active":false,"since":null,"until":null,"source":null},"owned_cosmetics":[]})";

// `since` and `until` are kept as free JSON, so a number, a text or even an object passes through
// unchanged except that object keys are sorted: `{"b":1,"a":[true]}` is written with `a` first.
// Null in either is the same as leaving it out. `vorn_plus` itself may be missing, or be `{}` or
// `[]`, but it may not be null, whereas `owned_cosmetics` may. The owned list is strict here: an
// object such as `{"id":"c1"}` fails the answer, unlike the `owned` list of `MyCosmetics`, which
// takes the id out of it.
TEST(Entitlements, Documents) {
    expect_wire_cases<Entitlements>({
        reads("empty object: not subscribed, nothing owned", "{}", kNotSubscribed),
        reads("empty array", "[]", kNotSubscribed),
        reads("owned cosmetics of null", R"({"owned_cosmetics":null})", kNotSubscribed),
        reads("since and until kept as sent",
              R"({"vorn_plus":{"active":true,"since":1700000000,"until":{"b":1,"a":[true]},"source":"stripe"},)"
              R"("owned_cosmetics":["c1"]})",
              R"({"vorn_plus":{"active":true,"since":1700000000,"until":{"a":[true],"b":1},"source":"stripe"},)"
              R"("owned_cosmetics":["c1"]})"),
        reads("since and until of null are absent", R"({"vorn_plus":{"active":true,"since":null,"until":null}})",
              R"({"vorn_plus":{"active":true,"since":null,"until":null,"source":null},"owned_cosmetics":[]})"),
        reads("status in array form", R"({"vorn_plus":[true,"2024-01-01"]})",
              R"({"vorn_plus":{"active":true,"since":"2024-01-01","until":null,"source":null},"owned_cosmetics":[]})"),
        reads("status as an empty array", R"({"vorn_plus":[]})", kNotSubscribed),
        fails("status of null", R"({"vorn_plus":null})", "invalid type: null, expected struct VornPlusStatus"),
        fails("active of null", R"({"vorn_plus":{"active":null}})", "invalid type: null, expected a boolean"),
        fails("source not a text", R"({"vorn_plus":{"source":1}})", "invalid type: integer `1`, expected a string"),
        fails("owned cosmetic not a text", R"({"owned_cosmetics":[{"id":"c1"}]})", "invalid type: map, expected a string"),
        fails("status array form too long", R"({"vorn_plus":[true,null,null,null,null]})", "trailing characters"),
        fails("since twice", R"({"vorn_plus":{"since":1,"since":1}})", "duplicate field `since`"),
        fails("array form too long", R"([{},[],1])", "trailing characters"),
        fails("a text", R"("plus")", "invalid type: string \"plus\", expected struct Entitlements"),
    });
}

// Products are sent as "b" then "a" to show that the order of the answer is kept.
TEST(ShopAnswers, ReadFromTheResponse) {
    auto catalog = read_shop_catalog(answer(R"({"currency":"EUR","products":[{"id":"b"},{"id":"a"}]})"));
    ASSERT_TRUE(catalog.has_value());
    ASSERT_EQ(catalog->products.size(), 2u);
    EXPECT_EQ(catalog->products[0].id, "b");

    auto methods = read_payment_methods(answer(R"([{"id":"card","available":true}])"));
    ASSERT_TRUE(methods.has_value());
    ASSERT_EQ(methods->size(), 1u);
    EXPECT_TRUE((*methods)[0].available);

    auto entitlements = read_entitlements(answer(R"({"vorn_plus":{"active":true,"since":5}})"));
    ASSERT_TRUE(entitlements.has_value());
    // The comparison is with a JSON value because `since` has no fixed type; a sent 5 must remain
    // a number.
    EXPECT_EQ(entitlements->vorn_plus.since, Json(5));
}

// An empty object is a valid catalogue and a valid set of entitlements, so the `{}` body with
// status 204 can fail only because the status makes the reader ignore the body. This keeps a
// response without content from passing as an empty shop or as a user who owns nothing.
TEST(ShopAnswers, EmptyBodyAndNoContentFail) {
    for (const auto& response : {answer(""), answer("", 204), answer("{}", 204)}) {
        SCOPED_TRACE(fmt::format("status {} body '{}'", response.status, response.body));
        auto catalog = read_shop_catalog(response);
        ASSERT_FALSE(catalog.has_value());
        EXPECT_EQ(catalog.error(), AppError::internal("malformed data: invalid type: null, expected struct ShopCatalog"));
        auto methods = read_payment_methods(response);
        ASSERT_FALSE(methods.has_value());
        // The list reader has no struct to name, so its message asks for a sequence.
        EXPECT_EQ(methods.error(), AppError::internal("malformed data: invalid type: null, expected a sequence"));
        auto entitlements = read_entitlements(response);
        ASSERT_FALSE(entitlements.has_value());
        EXPECT_EQ(entitlements.error(),
                  AppError::internal("malformed data: invalid type: null, expected struct Entitlements"));
    }
    // Each body begins with a complete catalogue, `{}` or `[]`, followed by something extra. The
    // reader must go on to the end of the text and refuse the rest, not stop once the first value
    // is whole.
    for (const char* body : {"{} x", "[]]", "{}{}"}) {
        SCOPED_TRACE(body);
        auto catalog = read_shop_catalog(answer(body));
        ASSERT_FALSE(catalog.has_value());
        EXPECT_TRUE(catalog.error().detail.starts_with("malformed data: ")) << catalog.error().detail;
    }
}

}  // namespace
}  // namespace vorn
