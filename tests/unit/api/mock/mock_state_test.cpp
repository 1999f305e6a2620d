/*
 * Checks how the mock's starting state is made from a fixture document and a build time, and how
 * its session, consent and request records are shaped. Most tests pass a fixed time, so that
 * derived dates can be compared exactly; the last one uses the real clock and checks a range
 * instead. Fixtures of the wrong shape must give defaults, nulls or empty lists, not an error. The
 * counter in the state numbers the sessions issued later, so it has to start at zero.
 */
#include "api/mock/mock_state.h"

#include <gtest/gtest.h>

#include "api/mock/mock_backend.h"
#include "fsutil/time.h"

namespace vorn {
namespace {

// In UTC this is 2026-09-21T14:13:20Z, the date expected below for a user blocked since the build.
constexpr std::uint64_t kBuiltAt = 1'790'000'000;
// Sessions expire this long after the build: 30 * 24 * 60 * 60 gives 2,592,000 seconds.
constexpr std::uint64_t kThirtyDays = 30 * 24 * 60 * 60;

// Apart from the account and consents, everything that only a sign-in or a running flow would fill
// must start empty, because the password check accepts nearly any text as long as none is stored.
TEST(MockStateNew, BuildsTheAccountFromTheFixtures) {
    const MockState state = mock_state_from_fixtures(load_fixtures(), kBuiltAt);
    EXPECT_EQ(state.me, Json::parse(R"({
        "id": "u_7f3a9c", "email": "alexis@example.com", "email_verified": true, "pending_email": null,
        "display_name": "Alexis", "over_16": true, "two_factor_enabled": false, "presence_visible": true,
        "presence_share_server": false, "created_at": "2026-03-14T18:22:05Z",
        "minecraft_accounts": [{"uuid": "3f8c2a6d9b1e4c7fa05d8e2b6c9f1a47", "name": "AlexisCrafts",
                                "linked_at": "2026-03-14T18:30:00Z"}]})"));
    EXPECT_EQ(state.consents["current_policy_version"], "2026-09-01");
    EXPECT_EQ(state.consents["personalised_ads_allowed"], true);
    EXPECT_TRUE(state.password.empty());
    EXPECT_EQ(state.counter, 0u);
    EXPECT_FALSE(state.two_factor_pending);
    EXPECT_FALSE(state.pending_registration);
    EXPECT_TRUE(state.link_nonces.empty() && state.sync_blobs.empty());
}

TEST(MockStateNew, BuildsTheListsFromTheFixtures) {
    const MockState state = mock_state_from_fixtures(load_fixtures(), kBuiltAt);
    ASSERT_EQ(state.sessions.size(), 3u);
    // The expiry is worked out from the build time and not read from the fixture, so a session
    // does not start out expired however old the fixtures are. Here it comes to
    // 2026-10-21T14:13:20Z.
    EXPECT_EQ(state.sessions[0], Json::parse(R"({"id": "s_1", "kind": "launcher",
        "ua_coarse": "Vorn Launcher 0.1.0 / windows", "created_at": "2026-10-10T09:12:00Z",
        "last_used_at": "2026-10-13T10:01:00Z", "expires_at": ")" + format_utc_iso8601(kBuiltAt + kThirtyDays) +
                                            R"(", "current": true})"));
    // The fixtures mix both kinds of session, so the kind has to be worked out for each one.
    EXPECT_EQ(state.sessions[1]["kind"], "web");
    EXPECT_EQ(state.sessions[2]["kind"], "launcher");

    ASSERT_EQ(state.friends.size(), 7u);
    EXPECT_EQ(state.friends[1], Json::parse(R"({"user_id": "u_102", "display_name": "Bramble",
        "since": "2026-05-12T10:00:00Z", "status": "online", "server": null})"));
    ASSERT_EQ(state.incoming_requests.size(), 2u);
    // The minecraft details of the fixture are gone, and the person's id appears as "user_id", the
    // name the social routes look for.
    EXPECT_EQ(state.incoming_requests[1], Json::parse(R"({"id": "fr_2",
        "user": {"user_id": "u_202", "display_name": "Mossy"}, "created_at": "2026-10-13T08:05:00Z"})"));
    ASSERT_EQ(state.outgoing_requests.size(), 1u);
    EXPECT_EQ(state.outgoing_requests[0]["id"], "fr_3");
    EXPECT_TRUE(state.blocked.empty());

    EXPECT_EQ(state.owned_cosmetics.size(), 9u);
    EXPECT_EQ(state.owned_cosmetics.front(), "cape_vorn");
    // The equipped items form a map from slot to item id, so each slot holds at most one item.
    EXPECT_EQ(state.equipped, (std::map<std::string, std::string>{{"cape", "cape_vorn"}, {"hat", "hat_lantern"}}));
}

// Flags are taken only from real booleans, and anything else falls back to the default. The
// default differs by field: "no" leaves email_verified true, while 1 leaves two_factor_enabled
// false and the text "true" does not grant a consent.
TEST(MockStateNew, ToleratesFixturesOfUnexpectedShape) {
    struct Case {
        const char* label;
        const char* fixtures;
        const char* pointer;  // into the state's me, consents or lists (see `view` below)
        const char* expected;
    };
    // The numbers in the consent pointers follow the fixed order of the purposes: 0 is
    // ads_personalisation and 1 is analytics. In the equipped case 3 and null are dropped and only
    // the cape, a text, is left.
    const Case cases[] = {
        {"the presence flags are fixed, whatever the fixture says",
         R"({"me": {"presence_visible": false, "presence_share_server": true}})", "/me/presence_visible", "true"},
        {"...both of them", R"({"me": {"presence_share_server": true}})", "/me/presence_share_server", "false"},
        {"pending_email is always null", R"({"me": {"pending_email": "new@example.com"}})", "/me/pending_email", "null"},
        {"a missing id is copied as null", R"({"me": {}})", "/me/id", "null"},
        {"no minecraft list gives an empty one", R"({"me": {"minecraft": "none"}})", "/me/minecraft_accounts", "[]"},
        {"email_verified defaults to true", R"({"me": {"email_verified": "no"}})", "/me/email_verified", "true"},
        {"two_factor_enabled defaults to false", R"({"me": {"two_factor_enabled": 1}})", "/me/two_factor_enabled",
         "false"},
        {"over_16 false forbids personalised ads", R"({"me": {"over_16": false}})",
         "/consents/personalised_ads_allowed", "false"},
        {"over_16 that is no boolean counts as true", R"({"me": {"over_16": "yes"}})",
         "/consents/personalised_ads_allowed", "true"},
        {"consents that are no object have no policy version", R"({"consents": [1]})",
         "/consents/current_policy_version", "null"},
        {"...and no choice granted", R"({"consents": "all"})", "/consents/consents/0/granted", "false"},
        {"a choice is granted only by the boolean true", R"({"consents": {"analytics": "true"}})",
         "/consents/consents/1/granted", "false"},
        {"a session without a user agent is a launcher session", R"({"sessions": [{"id": "s"}]})",
         "/sessions/0/kind", R"("launcher")"},
        {"...whose user agent is the empty text", R"({"sessions": [{"id": "s"}]})", "/sessions/0/ua_coarse", R"("")"},
        {"a session's current defaults to false", R"({"sessions": [{"current": "yes"}]})", "/sessions/0/current",
         "false"},
        {"a friend without presence has null status", R"({"friends": [{"id": "u_1"}]})", "/friends/0/status", "null"},
        {"a blocked user is blocked since the build", R"({"blocked": [{"id": "u_9", "display_name": "X"}]})",
         "/blocked/0/since", R"("2026-09-21T14:13:20Z")"},
        {"a request of another direction is in neither list",
         R"({"friend_requests": [{"id": "a", "direction": "sideways"}, {"id": "b"}]})", "/requests", "0"},
        {"owned entries that are not texts are dropped", R"({"my_cosmetics": {"owned": ["a", 1, null, "b"]}})",
         "/owned", R"(["a", "b"])"},
        {"equipped values that are not texts are dropped",
         R"({"my_cosmetics": {"equipped": {"hat": 3, "cape": "c", "aura": null}}})", "/equipped", R"({"cape": "c"})"},
        {"a document that is no object gives empty lists", "[]", "/friends", "[]"},
    };
    for (const auto& c : cases) {
        const MockState state = mock_state_from_fixtures(Json::parse(c.fixtures), kBuiltAt);
        // Gathers the parts of the state in one JSON document, so that each case can name what it
        // checks with a pointer. "requests" is the sum of both lists, so 0 proves that a request
        // went into neither.
        const Json view = {
            {"me", state.me},
            {"consents", state.consents},
            {"sessions", state.sessions},
            {"friends", state.friends},
            {"blocked", state.blocked},
            {"requests", state.incoming_requests.size() + state.outgoing_requests.size()},
            {"owned", state.owned_cosmetics},
            {"equipped", state.equipped},
        };
        // A pointer that finds nothing gives null instead of throwing. The expected text is parsed
        // too, so a text value needs its own quotes inside the raw string.
        EXPECT_EQ(view.value(Json::json_pointer(c.pointer), Json()), Json::parse(c.expected)) << c.label;
    }
}

// Whether a choice is granted and whether it was recorded are separate things. With "updated_at"
// null, analytics is granted but has no policy version and no time. Terms and the privacy notice
// carry both even then, since their time does not come from "updated_at".
TEST(MockConsentsState, RecordsChoicesOnlyOnceTheyWereMade) {
    const Json never = mock_consents_state(Json::parse(R"({"policy_version": "2026-09-01", "analytics": true,
        "updated_at": null})"), true);
    EXPECT_EQ(never, Json::parse(R"({"current_policy_version": "2026-09-01", "personalised_ads_allowed": true,
        "consents": [
          {"purpose": "ads_personalisation", "granted": false, "policy_version": null, "at": null},
          {"purpose": "analytics", "granted": true, "policy_version": null, "at": null},
          {"purpose": "marketing_email", "granted": false, "policy_version": null, "at": null},
          {"purpose": "terms", "granted": true, "policy_version": "2026-09-01", "at": "2026-03-14T18:22:05Z"},
          {"purpose": "privacy_notice", "granted": true, "policy_version": "2026-09-01", "at": "2026-03-14T18:22:05Z"}
        ]})"));

    const Json chosen = mock_consents_state(Json::parse(R"({"policy_version": "v2", "marketing_emails": true,
        "updated_at": "2026-10-01T00:00:00Z"})"), false);
    // The second argument alone sets this flag; the fixture text has no say in it.
    EXPECT_EQ(chosen["personalised_ads_allowed"], false);
    // Once "updated_at" is set, the choice carries that time and the policy version. The fixture
    // key is "marketing_emails", but the purpose is written without the final s.
    EXPECT_EQ(chosen["consents"][2], Json::parse(R"({"purpose": "marketing_email", "granted": true,
        "policy_version": "v2", "at": "2026-10-01T00:00:00Z"})"));
}

TEST(MockIssueSession, NumbersEachSessionWithTheAdvancedCounter) {
    MockState state;
    // The counter goes up before it is used, so a state at 0 issues number 1. The session id and
    // both tokens carry the same number.
    EXPECT_EQ(mock_issue_session(state), Json::parse(R"({"session_id": "00000000-0000-4000-8000-000000000001",
        "access_token": "mock-access-1", "refresh_token": "mock-refresh-1", "expires_in": 3600,
        "csrf_token": null})"));
    // JSON numbers compare by value whether signed or unsigned, so the comparison above cannot
    // show the type and it is checked separately. This call issues a second session.
    EXPECT_TRUE(mock_issue_session(state)["expires_in"].is_number_unsigned());

    // One more makes 1,000,000,000,000, which has 13 digits where the last group of the id is
    // padded to 12. The id grows by a character instead of losing a digit, so numbers stay
    // distinct.
    state.counter = 999'999'999'999;
    const Json wide = mock_issue_session(state);
    EXPECT_EQ(wide["session_id"], "00000000-0000-4000-8000-1000000000000") << "wider numbers are written in full";
    EXPECT_EQ(wide["access_token"], "mock-access-1000000000000");
}

// The direction is dropped as well, because the list a request sits in already tells it.
TEST(MockRequestRecord, KeepsTheUserAndDropsTheMinecraftDetails) {
    EXPECT_EQ(mock_request_record(Json::parse(R"({"id": "fr_9", "direction": "incoming", "created_at": "t",
        "user": {"id": "u_1", "display_name": "Ann", "minecraft_uuid": null, "minecraft_name": "Ann"}})")),
              Json::parse(R"({"id": "fr_9", "user": {"user_id": "u_1", "display_name": "Ann"}, "created_at": "t"})"));
    // Input that is not an object still gives a record with all its keys, each one null, so
    // readers can index it without checking first.
    EXPECT_EQ(mock_request_record(Json::parse("[]")),
              Json::parse(R"({"id": null, "user": {"user_id": null, "display_name": null}, "created_at": null})"));
}

// The build reads the clock somewhere between the two readings here, so the expiry can only be
// held between two bounds. An exact comparison would fail whenever a second passes during the
// test.
TEST(MockStateNew, GivesAFreshStateFromTheBuiltInFixtures) {
    const auto before = unix_now();
    const MockStatePtr state = mock_state_new();
    // Stops the test on a null pointer before the lines below dereference it.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->me["id"], "u_7f3a9c");
    const std::string expires = state->sessions.at(0)["expires_at"];
    // Times in this format have a fixed width and run from year to second, so comparing them as
    // text also compares them in time.
    EXPECT_GE(expires, format_utc_iso8601(before + kThirtyDays));
    EXPECT_LE(expires, format_utc_iso8601(unix_now() + kThirtyDays));
}

}  // namespace
}  // namespace vorn
