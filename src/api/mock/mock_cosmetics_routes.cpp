/*
 * Answers the cosmetics, shop and entitlement requests from two sources: catalogue data comes from
 * the shared fixtures, while ownership and equipped slots come from the state passed in. The route
 * table at the end binds each method and path to its handler. Only equip_cosmetics changes the
 * state, and it answers with the same record as my_cosmetics, so the caller sees the resulting
 * slots at once.
 */
#include "api/mock/mock_cosmetics_routes.h"

#include "api/mock/mock_content_records.h"
#include "api/mock/mock_json.h"

namespace vorn {

namespace {

// Counts the entries of one request, removals included, not the slots equipped in total. The
// refusal text in equip_cosmetics spells out the number and has to change with it.
constexpr std::size_t kMaxSlotsPerEquip = 16;

const Json& fixture_cosmetics() { return json_member(load_fixtures(), "cosmetics"); }

MockResult cosmetics_catalog(MockState&, const MockRequest&) {
    return MockReply::json(mock_cosmetic_records(fixture_cosmetics()));
}

// Nothing in the launcher asks for it; the service answers it, so the mock does too.
MockResult cosmetics_lookup(MockState&, const MockRequest&) {
    return MockReply::json(Json{{"results", Json::object()}});
}

MockResult my_cosmetics(MockState& state, const MockRequest&) {
    return MockReply::json(mock_my_cosmetics(state, fixture_cosmetics()));
}

// Merges the request into the current slots: {"cape": "c1", "hat": null} puts c1 on the cape slot,
// empties the hat slot and leaves the others as they were.
MockResult equip_cosmetics(MockState& state, const MockRequest& request) {
    const Json& wanted = json_member(*request.body, "equipped");
    // A missing or non-object member counts as no slots, so such a request changes nothing and
    // still gets the current cosmetics as its answer.
    const Json slots = wanted.is_object() ? wanted : Json::object();
    if (slots.size() > kMaxSlotsPerEquip) return mock_refusal(400, "too_many_slots", "at most 16 slots per request");

    // All or nothing: the slots change on a copy, which replaces the state only when every slot
    // passed.
    auto equipped = state.equipped;
    for (const auto& [slot, id] : slots.items()) {
        // Null, or any other value that is not a string, empties the slot; erasing a slot that is
        // not equipped does nothing.
        if (!id.is_string()) {
            equipped.erase(slot);
            continue;
        }
        const auto& cosmetic_id = id.get_ref<const Json::string_t&>();
        // Ownership is tested before the kind, so an id the user lacks gets 403 even when the slot
        // is wrong too.
        if (!has_text(state.owned_cosmetics, cosmetic_id)) return mock_refusal(403, "cosmetic_not_owned");
        // An owned id without a fixture entry has no kind to find; the empty text then differs
        // from any named slot and the request is refused as wrong_slot.
        const std::string_view kind = kind_text_of(find_by_id(fixture_cosmetics(), cosmetic_id)).value_or("");
        if (kind != slot) return mock_refusal(400, "wrong_slot", "this cosmetic does not go in that slot");
        equipped[slot] = cosmetic_id;
    }
    state.equipped = std::move(equipped);
    return MockReply::json(mock_my_cosmetics(state, fixture_cosmetics()));
}

MockResult shop_catalog(MockState&, const MockRequest&) {
    return MockReply::json(json_member(load_fixtures(), "shop_catalog"));
}

MockResult payment_methods(MockState&, const MockRequest&) {
    return MockReply::json(json_member(load_fixtures(), "payment_methods"));
}

// The imitated service takes no payments, like the real one for now; the body is never read.
MockResult checkout(MockState&, const MockRequest&) {
    return mock_refusal(503, "payments_coming_soon", "Payments are coming soon.");
}

// Lists the owned ids straight from the state, so an id without a fixture cosmetic appears here
// although mock_my_cosmetics leaves it out.
MockResult entitlements(MockState& state, const MockRequest&) {
    Json owned = Json::array();
    for (const std::string& id : state.owned_cosmetics) owned.push_back(id);
    return MockReply::json(Json{
        {"vorn_plus", json_member(json_member(load_fixtures(), "entitlements"), "vorn_plus")},
        {"owned_cosmetics", std::move(owned)},
    });
}

constexpr MockRoute kRoutes[] = {
    {HttpMethod::Get, "cosmetics", false, cosmetics_catalog},
    {HttpMethod::Post, "cosmetics/lookup", false, cosmetics_lookup},
    {HttpMethod::Get, "me/cosmetics", true, my_cosmetics},
    {HttpMethod::Put, "me/cosmetics/equipped", true, equip_cosmetics},
    {HttpMethod::Get, "shop/catalog", false, shop_catalog},
    {HttpMethod::Get, "shop/payment-methods", false, payment_methods},
    {HttpMethod::Post, "shop/checkout", true, checkout},
    {HttpMethod::Get, "me/entitlements", true, entitlements},
};

}  // namespace

// The span points at an array with static storage, so it stays valid after the return.
std::span<const MockRoute> mock_cosmetics_routes() { return kRoutes; }

}  // namespace vorn
