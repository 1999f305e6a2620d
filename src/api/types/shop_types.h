/*
 * Pairs each plain struct with a JsonRecord specialisation whose field table links JSON keys to
 * members and says which keys must be present. The read functions at the end hand an ApiResponse
 * to the JSON layer, which fills the structs by these tables, nested records included. A member
 * left out of its table keeps its initial value and is never read.
 */
#pragma once

// Records in which the service answers the shop, payment-method and entitlements requests.
// Money is whole cents.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_types.h"
#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

struct ShopPerk {
    std::string id;
    std::string title;
    std::string description;
    std::string icon;  // icon name

    friend bool operator==(const ShopPerk&, const ShopPerk&) = default;
};

// The subscription offered in the catalogue; whether the user has one is told by VornPlusStatus.
struct ShopSubscription {
    std::string id;
    std::string name;
    // 1299 stands for 12.99. A missing price reads as 0, so it looks the same as a price sent as
    // 0.
    std::int64_t price_monthly_cents = 0;
    std::int64_t price_yearly_cents = 0;
    std::vector<ShopPerk> perks;

    friend bool operator==(const ShopSubscription&, const ShopSubscription&) = default;
};

// One item on sale. A new member joins the comparison by itself, but is read from JSON only once
// it has an entry in the field table below.
struct ShopProduct {
    std::string id;
    std::string kind;
    std::vector<std::string> cosmetic_ids;  // what buying the product grants
    std::string name;
    std::string description;
    std::int64_t price_cents = 0;
    bool vorn_plus_only = false;
    // Reading does not apply the discount: a product sent with price_cents 1000 and 20 here still
    // holds 1000.
    std::int64_t vorn_plus_discount_pct = 0;
    bool featured = false;
    std::optional<std::string> preview_key;
    std::string rarity;
    bool is_new = false;  // key `new`

    friend bool operator==(const ShopProduct&, const ShopProduct&) = default;
};

struct ShopCatalog {
    std::string currency;  // of every price in the catalogue
    // Empty when the service offers none, which differs from a subscription whose prices are 0.
    std::optional<ShopSubscription> subscription;
    std::vector<ShopProduct> products;

    friend bool operator==(const ShopCatalog&, const ShopCatalog&) = default;
};

struct PaymentMethod {
    std::string id;
    std::string name;
    // Off unless the service says otherwise, so a method listed without this key counts as not
    // available.
    bool available = false;
    std::optional<std::string> note;

    friend bool operator==(const PaymentMethod&, const PaymentMethod&) = default;
};

struct VornPlusStatus {
    // Taken from the service as it stands; nothing here works it out from since or until.
    bool active = false;
    // Whatever the service sends (usually a time stamp), passed on unchanged.
    std::optional<Json> since;
    // Raw JSON like since, so code that needs a time must first check which type of value it
    // holds.
    std::optional<Json> until;
    std::optional<std::string> source;  // how the subscription was obtained

    friend bool operator==(const VornPlusStatus&, const VornPlusStatus&) = default;
};

// What the user already has, as opposed to ShopCatalog, which lists what can be bought.
struct Entitlements {
    VornPlusStatus vorn_plus;
    std::vector<std::string> owned_cosmetics;

    friend bool operator==(const Entitlements&, const Entitlements&) = default;
};

// A specialisation must be declared before the first use that would instantiate JsonRecord for its
// type, so keep these tables in the header beside the structs.
template <>
struct JsonRecord<ShopPerk> {
    static constexpr std::string_view name = "ShopPerk";
    static constexpr bool array_form = true;
    static constexpr auto fields =
        std::make_tuple(required("id", &ShopPerk::id), null_defaulted("title", &ShopPerk::title),
                        null_defaulted("description", &ShopPerk::description), null_defaulted("icon", &ShopPerk::icon));
};

template <>
struct JsonRecord<ShopSubscription> {
    static constexpr std::string_view name = "ShopSubscription";
    static constexpr bool array_form = true;
    using S = ShopSubscription;
    // Only the id must be present; {"id": "x"} alone gives a subscription with an empty name, both
    // prices 0 and no perks.
    static constexpr auto fields = std::make_tuple(
        required("id", &S::id), null_defaulted("name", &S::name),
        defaulted("price_monthly_cents", &S::price_monthly_cents),
        defaulted("price_yearly_cents", &S::price_yearly_cents), null_defaulted("perks", &S::perks));
};

template <>
struct JsonRecord<ShopProduct> {
    static constexpr std::string_view name = "ShopProduct";
    static constexpr bool array_form = true;
    using P = ShopProduct;
    // Key and member are named separately, which lets the key `new`, a reserved word in C++, fill
    // is_new. The array form carries no keys, so the order of the entries matters as well as their
    // names.
    static constexpr auto fields = std::make_tuple(
        required("id", &P::id), null_defaulted("kind", &P::kind), null_defaulted("cosmetic_ids", &P::cosmetic_ids),
        null_defaulted("name", &P::name), null_defaulted("description", &P::description),
        defaulted("price_cents", &P::price_cents), defaulted("vorn_plus_only", &P::vorn_plus_only),
        defaulted("vorn_plus_discount_pct", &P::vorn_plus_discount_pct), defaulted("featured", &P::featured),
        optional("preview_key", &P::preview_key), null_defaulted("rarity", &P::rarity), defaulted("new", &P::is_new));
};

// Every field has a default, so the array form never runs short.
template <>
struct JsonRecord<ShopCatalog> {
    static constexpr std::string_view name = "ShopCatalog";
    static constexpr bool array_form = true;
    // An empty object {} is therefore a valid catalogue with no currency, subscription or
    // products, while an empty body is an error.
    static constexpr auto fields = std::make_tuple(null_defaulted("currency", &ShopCatalog::currency),
                                                   optional("subscription", &ShopCatalog::subscription),
                                                   null_defaulted("products", &ShopCatalog::products));
};

template <>
struct JsonRecord<PaymentMethod> {
    static constexpr std::string_view name = "PaymentMethod";
    static constexpr bool array_form = true;
    static constexpr auto fields =
        std::make_tuple(required("id", &PaymentMethod::id), null_defaulted("name", &PaymentMethod::name),
                        defaulted("available", &PaymentMethod::available), optional("note", &PaymentMethod::note));
};

// Every field has a default, so the array form never runs short.
template <>
struct JsonRecord<VornPlusStatus> {
    static constexpr std::string_view name = "VornPlusStatus";
    static constexpr bool array_form = true;
    // A missing active leaves the status inactive, even when since or until is given.
    static constexpr auto fields =
        std::make_tuple(defaulted("active", &VornPlusStatus::active), optional("since", &VornPlusStatus::since),
                        optional("until", &VornPlusStatus::until), optional("source", &VornPlusStatus::source));
};

// Every field has a default, so the array form never runs short.
template <>
struct JsonRecord<Entitlements> {
    static constexpr std::string_view name = "Entitlements";
    static constexpr bool array_form = true;
    // Unlike the owned list of MyCosmetics, owned_cosmetics has no reader of its own, so the
    // dropping of stray entries done by read_owned_cosmetic_ids does not apply here. Without
    // vorn_plus the status stays at its defaults, that is, inactive.
    static constexpr auto fields = std::make_tuple(defaulted("vorn_plus", &Entitlements::vorn_plus),
                                                   null_defaulted("owned_cosmetics", &Entitlements::owned_cosmetics));
};

// GET /shop/catalog
Result<ShopCatalog> read_shop_catalog(const ApiResponse& response);
// GET /shop/payment-methods: a bare array
Result<std::vector<PaymentMethod>> read_payment_methods(const ApiResponse& response);
// GET /me/entitlements
Result<Entitlements> read_entitlements(const ApiResponse& response);

}  // namespace vorn
