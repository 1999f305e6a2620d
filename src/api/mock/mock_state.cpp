/*
 * Builds the mock account's starting state from a fixtures document and makes the session, consent
 * and request records in the shapes MockState keeps. mock_state_from_fixtures walks the document
 * part by part, and small helpers rename and flatten each entry. Parts that should be lists or
 * objects read as empty when they have another type, flags fall back to a default, and most other
 * members are copied as found, null included. After the start, mock_issue_session draws its
 * numbers from the state's counter, which outgoing requests also advance.
 */
#include "api/mock/mock_state.h"

#include <fmt/format.h>

#include "api/mock/mock_json.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

// 30 days, or 2,592,000 seconds, counted from the time the state is built.
constexpr std::uint64_t kFixtureSessionLifetimeSeconds = 30 * 24 * 60 * 60;
constexpr std::uint64_t kIssuedSessionExpiresIn = 3600;
constexpr std::string_view kSessionIdPrefix = "00000000-0000-4000-8000-";
// The account's terms and privacy notice count as accepted when it was created.
constexpr std::string_view kAccountCreatedAt = "2026-03-14T18:22:05Z";
// Searched for with case respected, anywhere in a session's user agent.
constexpr std::string_view kWebSessionMarker = "website";

// The result refers into `value` or to a static empty list, so no copy is made but `value` must
// outlive its use.
const Json::array_t& list_or_empty(const Json& value) {
    static const Json::array_t kEmpty;
    return value.is_array() ? value.get_ref<const Json::array_t&>() : kEmpty;
}

const Json::object_t& object_or_empty(const Json& value) {
    static const Json::object_t kEmpty;
    return value.is_object() ? value.get_ref<const Json::object_t&>() : kEmpty;
}

// The fallback covers a missing or null member and also values such as 1 or "true", which are not
// converted.
bool bool_or(const Json& value, bool fallback) { return value.is_boolean() ? value.get<bool>() : fallback; }

// Without flags in the fixture the account counts as verified, over 16 and without a second
// factor. The fixture's "minecraft" list is kept under "minecraft_accounts", and anything but an
// array there becomes [].
Json me_from_fixture(const Json& fixture_me) {
    const Json& minecraft = json_member(fixture_me, "minecraft");
    // The fixture's own presence flags are not read: a fresh account is visible and shares no server.
    return Json{
        {"id", json_member(fixture_me, "id")},
        {"email", json_member(fixture_me, "email")},
        {"email_verified", bool_or(json_member(fixture_me, "email_verified"), true)},
        {"pending_email", nullptr},
        {"display_name", json_member(fixture_me, "display_name")},
        {"over_16", bool_or(json_member(fixture_me, "over_16"), true)},
        {"two_factor_enabled", bool_or(json_member(fixture_me, "two_factor_enabled"), false)},
        {"presence_visible", true},
        {"presence_share_server", false},
        {"created_at", json_member(fixture_me, "created_at")},
        {"minecraft_accounts", minecraft.is_array() ? minecraft : Json::array()},
    };
}

// A session without a user agent has no marker to find and so counts as "launcher". The fixture's
// own expiry, if any, is not read; the caller passes one text for all sessions.
Json session_from_fixture(const Json& entry, const std::string& expires_at) {
    const std::string_view ua = json_str_or_empty(entry, "user_agent");
    return Json{
        {"id", json_member(entry, "id")},
        {"kind", ua.find(kWebSessionMarker) != std::string_view::npos ? "web" : "launcher"},
        {"ua_coarse", ua},
        {"created_at", json_member(entry, "created_at")},
        {"last_used_at", json_member(entry, "last_used_at")},
        {"expires_at", expires_at},
        {"current", bool_or(json_member(entry, "current"), false)},
    };
}

// The fixture's "id" becomes "user_id", the member that lookups and removals go by. The nested
// presence is flattened, and a friend without one gets null for both status and server.
Json friend_from_fixture(const Json& entry) {
    const Json& presence = json_member(entry, "presence");
    return Json{
        {"user_id", json_member(entry, "id")},
        {"display_name", json_member(entry, "display_name")},
        {"since", json_member(entry, "since")},
        {"status", json_member(presence, "status")},
        {"server", json_member(presence, "server")},
    };
}

}  // namespace

void MockStateDeleter::operator()(MockState* state) const { delete state; }

MockState mock_state_from_fixtures(const Json& fixtures, std::uint64_t now) {
    MockState state;
    state.me = me_from_fixture(json_member(fixtures, "me"));

    // Read from the finished `me` and not from the fixture, so the default chosen there also
    // decides whether personalised ads are allowed. `me` must therefore be built first.
    const Json& over_16 = json_member(state.me, "over_16");
    state.consents = mock_consents_state(json_member(fixtures, "consents"), bool_or(over_16, true));

    // With `now` at 0, every fixture session would expire on 31 January 1970.
    const std::string expires_at = format_utc_iso8601(now + kFixtureSessionLifetimeSeconds);
    for (const Json& entry : list_or_empty(json_member(fixtures, "sessions")))
        state.sessions.push_back(session_from_fixture(entry, expires_at));

    for (const Json& entry : list_or_empty(json_member(fixtures, "friends")))
        state.friends.push_back(friend_from_fixture(entry));

    for (const Json& entry : list_or_empty(json_member(fixtures, "friend_requests"))) {
        // An entry whose direction is neither of the two texts is dropped.
        const Json& direction = json_member(entry, "direction");
        if (direction == "incoming") state.incoming_requests.push_back(mock_request_record(entry));
        else if (direction == "outgoing") state.outgoing_requests.push_back(mock_request_record(entry));
    }

    // Blocks are dated to the start of the mock; a date in the fixture entry is not read.
    const std::string now_text = format_utc_iso8601(now);
    for (const Json& entry : list_or_empty(json_member(fixtures, "blocked"))) {
        state.blocked.push_back(Json{
            {"user_id", json_member(entry, "id")},
            {"display_name", json_member(entry, "display_name")},
            {"since", now_text},
        });
    }

    const Json& my_cosmetics = json_member(fixtures, "my_cosmetics");
    for (const auto& [slot, id] : object_or_empty(json_member(my_cosmetics, "equipped"))) {
        // A slot whose id yields no text is left out, and the others are still taken over.
        if (auto entry = json_text_entry(slot, id)) state.equipped.insert(std::move(*entry));
    }
    for (const Json& id : list_or_empty(json_member(my_cosmetics, "owned"))) {
        if (auto text = json_text_of(id)) state.owned_cosmetics.push_back(std::move(*text));
    }
    // The members not set above keep their defaults. The counter is among them, so the first
    // number handed out is 1.
    return state;
}

// The clock is read once, so session expiries and block dates rest on the same moment.
MockStatePtr mock_state_new() {
    return MockStatePtr(new MockState(mock_state_from_fixtures(load_fixtures(), unix_now())));
}

// With updated_at null, both "policy_version" and "at" come out null, while "granted" still shows
// the value passed in.
Json mock_consent_record(std::string_view purpose, bool granted, const Json& policy_version, const Json& updated_at) {
    return Json{
        {"purpose", purpose},
        {"granted", granted},
        {"policy_version", updated_at.is_null() ? Json() : policy_version},
        {"at", updated_at},
    };
}

// The three purposes the user chooses share the one updated_at of the fixture, so they all count
// as decided or all as undecided.
Json mock_consents_state(const Json& consents, bool personalised_ads_allowed) {
    const Json& policy_version = json_member(consents, "policy_version");
    const Json& updated_at = json_member(consents, "updated_at");
    // These two do not go through mock_consent_record: they stay granted, with a version and a
    // date, even when updated_at is null.
    const auto accepted_at_creation = [&](std::string_view purpose) {
        return Json{{"purpose", purpose}, {"granted", true}, {"policy_version", policy_version}, {"at", kAccountCreatedAt}};
    };
    return Json{
        {"current_policy_version", policy_version},
        {"personalised_ads_allowed", personalised_ads_allowed},
        {"consents",
         Json::array({
             mock_consent_record("ads_personalisation", json_is_true(consents, "ads_personalisation"), policy_version,
                                 updated_at),
             mock_consent_record("analytics", json_is_true(consents, "analytics"), policy_version, updated_at),
             // The fixture's key is plural; the purpose, like the key consent updates send, is not.
             mock_consent_record("marketing_email", json_is_true(consents, "marketing_emails"), policy_version,
                                 updated_at),
             accepted_at_creation("terms"),
             accepted_at_creation("privacy_notice"),
         })},
    };
}

// From a counter at 0 the first session gets an id ending in 000000000001 and the tokens
// "mock-access-1" and "mock-refresh-1". The session is only returned; nothing is added to
// state.sessions.
Json mock_issue_session(MockState& state) {
    const std::uint64_t number = ++state.counter;
    return Json{
        {"session_id", fmt::format("{}{:012}", kSessionIdPrefix, number)},
        {"access_token", fmt::format("{}{}", kMockAccessTokenPrefix, number)},
        {"refresh_token", fmt::format("{}{}", kMockRefreshTokenPrefix, number)},
        {"expires_in", kIssuedSessionExpiresIn},
        {"csrf_token", nullptr},
    };
}

// The user's "id" is renamed to "user_id", because the request helpers look for user.user_id.
Json mock_request_record(const Json& entry) {
    const Json& user = json_member(entry, "user");
    return Json{
        {"id", json_member(entry, "id")},
        {"user", {{"user_id", json_member(user, "id")}, {"display_name", json_member(user, "display_name")}}},
        {"created_at", json_member(entry, "created_at")},
    };
}

}  // namespace vorn
