/*
 * Checks the friend, friend request and block routes by calling them and then reading the lists in
 * the state. A person moves between four lists: incoming requests, outgoing requests, friends and
 * blocked. Accepting or asking back moves someone from incoming to friends, and blocking takes
 * them out of the list they were in. Refused calls must leave the lists as they were. The counter
 * in the state numbers new outgoing requests, so it too must stand still when nothing is created.
 */
#include "api/mock/mock_social_routes.h"

#include <gtest/gtest.h>

#include "api/mock/mock_social_records.h"
#include "unit/api/mock/mock_test_calls.h"

namespace vorn {
namespace {

using mock_test::body_of;
using mock_test::call;
using mock_test::fresh_state;
using mock_test::kNoToken;
using mock_test::outcome;

// Reads the user ids in list order from either record shape: requests nest the person under
// "user", friends carry "user_id" at the top. Each record needs one of the two, because a const
// JSON object may not be indexed with a key it lacks.
std::vector<std::string> user_ids(const std::vector<Json>& records) {
    std::vector<std::string> out;
    for (const Json& r : records) {
        const Json& id = r.contains("user") ? r["user"]["user_id"] : r["user_id"];
        out.push_back(id.get<std::string>());
    }
    return out;
}

TEST(MockFriends, ListsFriendsAndRequestsAndNeedsTheBearer) {
    MockState state = fresh_state();
    const Json body = body_of(call(state, HttpMethod::Get, "/me/friends"));
    // Only the number of friends is compared, while both request lists must match the state record
    // for record.
    EXPECT_EQ(body["friends"].size(), state.friends.size());
    EXPECT_EQ(body["incoming"], Json(state.incoming_requests));
    EXPECT_EQ(body["outgoing"], Json(state.outgoing_requests));
    EXPECT_EQ(outcome(call(state, HttpMethod::Get, "/me/friends", nullptr, kNoToken)), "401 missing_token");
    EXPECT_EQ(outcome(call(state, HttpMethod::Put, "/me/friends")), "404 not_found");
}

// The order matters because a name can break several rules at once, and the first check that fails
// decides the answer.
TEST(MockFriendRequest, ChecksInOrderAndChangesNothingOnARefusal) {
    struct Case {
        const char* label;
        const char* name;
        const char* expected;
    };
    // The first name begins like the one nobody has, but at 17 characters it already fails on
    // length. "  ab " has five characters as sent and only two after trimming, so the length has
    // to be measured after the trim.
    const Case cases[] = {
        {"too long goes before everything", "nobody_at_all_177", "400 invalid_display_name"},
        {"too long, 17 bytes", "abcdefghijklmnopq", "400 invalid_display_name"},
        {"too short after the trim", "  ab ", "400 invalid_display_name"},
        {"nobody in any case", "Nobody", "404 not_found"},
        {"oneself in other case", "ALEXIS", "400 cannot_friend_self"},
        {"an existing friend", "kiraa", "409 already_friends"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        // These are copies taken before the call, since the call changes the state in place. The
        // counter is among them so that a refused request does not use up a number.
        const auto friends = state.friends;
        const auto outgoing = state.outgoing_requests;
        const auto counter = state.counter;
        EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/friends/requests", Json{{"display_name", c.name}})),
                  c.expected)
            << c.label;
        EXPECT_EQ(state.friends, friends) << c.label;
        EXPECT_EQ(state.outgoing_requests, outgoing) << c.label;
        EXPECT_EQ(state.counter, counter) << c.label;
    }
}

// When the person named has already asked, the request counts as a yes. " copperHEAD " is trimmed
// and matched without regard to case to u_201, who is in the incoming list; the answer is then
// "friends" instead of "requested".
TEST(MockFriendRequest, AskingSomeoneWhoAskedMakesFriendsAtOnce) {
    MockState state = fresh_state();
    const auto friends_before = state.friends.size();
    auto result = call(state, HttpMethod::Post, "/me/friends/requests", Json{{"display_name", " copperHEAD "}});
    EXPECT_EQ(outcome(result), "202");
    EXPECT_EQ(body_of(result), (Json{{"status", "friends"}}));
    // The request that was answered has to go, or the same person would be both a friend and still
    // asking. The other request stays.
    EXPECT_EQ(user_ids(state.incoming_requests), std::vector<std::string>{"u_202"});
    ASSERT_EQ(state.friends.size(), friends_before + 1);
    const Json& added = state.friends.back();
    EXPECT_EQ(added["user_id"], "u_201");
    // The name comes from the stored request, not from the spelling that was typed.
    EXPECT_EQ(added["display_name"], "Copperhead");
    EXPECT_EQ(added["status"], "online");
    EXPECT_TRUE(added["server"].is_null());
}

TEST(MockFriendRequest, NewRequestsAreNumberedAndRepeatsChangeNothing) {
    MockState state = fresh_state();
    // Starting at 41 makes the expected numbers easy to follow: the first request gets 42 and the
    // second 43. The request id and the invented user id share the same number and differ only in
    // their first group.
    state.counter = 41;
    EXPECT_EQ(body_of(call(state, HttpMethod::Post, "/me/friends/requests", Json{{"display_name", "Newbie"}})),
              (Json{{"status", "requested"}}));
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/friends/requests", Json{{"display_name", "Second"}})), "202");
    // The fixtures already hold one outgoing request at index 0, so the two new ones are at 1 and
    // 2.
    ASSERT_EQ(state.outgoing_requests.size(), 3u);
    EXPECT_EQ(state.outgoing_requests[1]["id"], "6f1c0000-0000-4000-8000-000000000042");
    EXPECT_EQ(state.outgoing_requests[1]["user"]["user_id"], "9a2d0000-0000-4000-8000-000000000042");
    EXPECT_EQ(state.outgoing_requests[1]["user"]["display_name"], "Newbie");
    EXPECT_EQ(state.outgoing_requests[2]["id"], "6f1c0000-0000-4000-8000-000000000043");

    // Already asked (in any case): still requested, nothing new.
    EXPECT_EQ(body_of(call(state, HttpMethod::Post, "/me/friends/requests", Json{{"display_name", "QUILLON"}})),
              (Json{{"status", "requested"}}));
    EXPECT_EQ(state.outgoing_requests.size(), 3u);
    // Two new requests moved the counter from 41 to 43, and the repeated one did not move it.
    EXPECT_EQ(state.counter, 43u);
}

// The direction is part of the lookup: fr_3 is outgoing and can only be cancelled, fr_1 is
// incoming and can only be accepted or declined. Using the wrong action gives 404, as if the id
// did not exist, and moves nobody.
TEST(MockFriendRequest, AnswersAndCancelsFindTheirRequestById) {
    struct Case {
        const char* label;
        HttpMethod method;
        const char* path;
        const char* expected;
        // Ids expected in each list after the call. The fixtures start with u_201 and u_202
        // incoming and u_203 outgoing, so a refused case expects exactly these.
        std::vector<std::string> incoming;
        std::vector<std::string> outgoing;
        bool befriended;
    };
    const Case cases[] = {
        {"accept", HttpMethod::Post, "/me/friends/requests/fr_1/accept", "204", {"u_202"}, {"u_203"}, true},
        {"decline", HttpMethod::Post, "/me/friends/requests/fr_2/decline", "204", {"u_201"}, {"u_203"}, false},
        {"accept of an outgoing one", HttpMethod::Post, "/me/friends/requests/fr_3/accept", "404 not_found",
         {"u_201", "u_202"}, {"u_203"}, false},
        {"another last segment", HttpMethod::Post, "/me/friends/requests/fr_1/ignore", "404 not_found",
         {"u_201", "u_202"}, {"u_203"}, false},
        {"cancel", HttpMethod::Delete, "/me/friends/requests/fr_3", "204", {"u_201", "u_202"}, {}, false},
        {"cancel of an incoming one", HttpMethod::Delete, "/me/friends/requests/fr_1", "404 not_found",
         {"u_201", "u_202"}, {"u_203"}, false},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const auto friends_before = state.friends.size();
        EXPECT_EQ(outcome(call(state, c.method, c.path)), c.expected) << c.label;
        EXPECT_EQ(user_ids(state.incoming_requests), c.incoming) << c.label;
        EXPECT_EQ(user_ids(state.outgoing_requests), c.outgoing) << c.label;
        // Only accepting adds a friend; declining removes the request without adding anybody.
        EXPECT_EQ(state.friends.size(), friends_before + (c.befriended ? 1 : 0)) << c.label;
    }
}

// The steps build on one state, so their order matters: u_101 is removed first, u_102 and u_201
// are then blocked, and u_102 is unblocked at the end.
TEST(MockFriends, RemovalAndBlocks) {
    MockState state = fresh_state();
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/friends/u_101")), "204");
    EXPECT_FALSE(has_user_id(state.friends, "u_101"));
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/friends/u_101")), "404 not_found");

    // A friend, then someone who asked: both end up blocked with their names.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/blocks", Json{{"user_id", "u_102"}})), "204");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/blocks", Json{{"user_id", "u_201"}})), "204");
    // Blocking has to take the person out of the friends or the incoming list as well, or someone
    // could be blocked and a friend at once.
    EXPECT_FALSE(has_user_id(state.friends, "u_102"));
    EXPECT_EQ(user_ids(state.incoming_requests), std::vector<std::string>{"u_202"});
    const Json blocked = body_of(call(state, HttpMethod::Get, "/me/blocks"));
    // Blocked people are listed in the order they were blocked. Their names are kept from the list
    // they came from, because the request itself sends only an id.
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[0]["display_name"], "Bramble");
    EXPECT_EQ(blocked[1]["display_name"], "Copperhead");

    // Already blocked and in no other list: not found, and nothing changes.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/blocks", Json{{"user_id", "u_102"}})), "404 not_found");
    // An empty id and one that is not text are faults of the body, so they give 400 and not the
    // 404 of an unknown person.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/blocks", Json{{"user_id", ""}})), "400 invalid_body");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/me/blocks", Json{{"user_id", 7}})), "400 invalid_body");
    // Still two: neither the repeated block nor the two malformed ones added an entry.
    EXPECT_EQ(body_of(call(state, HttpMethod::Get, "/me/blocks")).size(), 2u);

    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/blocks/u_102")), "204");
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/blocks/u_102")), "404 not_found");
    // Segments are compared as they stand.
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/me/blocks/u%5F201")), "404 not_found");
}

TEST(MockSocialRecords, FindersMatchAsTheRoutesNeed) {
    // Two records share the id "a", and the middle one has none, which lets the same list test
    // first match, no match and removal.
    const std::vector<Json> records = {Json{{"user_id", "a"}, {"display_name", "ALEXIS"}},
                                       Json{{"display_name", "x"}}, Json{{"user_id", "a"}}};
    EXPECT_TRUE(display_name_matches(records[0], "Alexis"));
    EXPECT_FALSE(display_name_matches(Json{{"display_name", "Ä"}}, "ä"));
    // The result is an optional around a JSON value. Nullopt means that no record was found, while
    // a JSON null inside it means the record exists but has no name.
    EXPECT_EQ(display_name_of(find_by_user_id(records, "a")), Json("ALEXIS"));
    EXPECT_EQ(display_name_of(&records[2]), Json(nullptr)) << "found without a name still counts";
    EXPECT_FALSE(display_name_of(find_by_user_id(records, "b")).has_value());
    auto copy = records;
    // Both records with the id go, and the one without an id stays, so a missing id is not taken
    // for a match.
    remove_by_user_id(copy, "a");
    EXPECT_EQ(copy, std::vector<Json>{records[1]});
}

}  // namespace
}  // namespace vorn
