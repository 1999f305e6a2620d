/*
 * Answers the friends, friend request and block routes by editing the lists in MockState. A user
 * moves between lists: a request sent becomes an outgoing record, an accepted incoming one becomes
 * a friend record, and blocking takes the user out of friends and both request lists. Handlers
 * look for a reason to refuse before they change a list, or refuse because nothing was removed, so
 * a refusal leaves the state as it was. kRoutes ties each handler to its method and path pattern.
 */
#include "api/mock/mock_social_routes.h"

#include <fmt/format.h>

#include "api/mock/mock_json.h"
#include "api/mock/mock_social_records.h"
#include "api/mock/mock_state.h"

namespace vorn {

namespace {

// Both limits count bytes, as size() does, so a letter that takes two bytes in UTF-8 counts twice.
constexpr std::size_t kMinNameBytes = 3;
constexpr std::size_t kMaxNameBytes = 16;
// The one name the imitated service knows nobody by.
constexpr std::string_view kUnknownName = "nobody";
// A number padded to 12 digits completes this to the shape of a UUID.
constexpr std::string_view kRequestIdPrefix = "6f1c0000-0000-4000-8000-";
constexpr std::string_view kRequestUserPrefix = "9a2d0000-0000-4000-8000-";
constexpr std::uint16_t kAccepted = 202;

// Segment positions of the routes below.
constexpr std::size_t kRequestIdSegment = 3;
constexpr std::size_t kUserIdSegment = 2;

// Parentheses matter here: braces could wrap the converted list in a second array. An empty vector
// becomes [] and not null.
Json array_of(const std::vector<Json>& records) { return Json(records); }

// "since" is the moment of acceptance, not the request's created_at. A request carries no
// presence, so the new friend is given a fixed "online" status and no server.
Json friend_record_from_request(const Json& request) {
    const Json& user = json_member(request, "user");
    return Json{{"user_id", json_member(user, "user_id")},
                {"display_name", json_member(user, "display_name")},
                {"since", mock_now_text()},
                {"status", "online"},
                {"server", nullptr}};
}

MockResult friends_list(MockState& state, const MockRequest&) {
    return MockReply::json(Json{{"friends", array_of(state.friends)},
                                {"incoming", array_of(state.incoming_requests)},
                                {"outgoing", array_of(state.outgoing_requests)}});
}

// The order of the checks decides the answer: length, unknown name, own name, existing friend,
// incoming request, then outgoing request. Only a name that passes all of them gets a new record.
MockResult send_request(MockState& state, const MockRequest& request) {
    const std::string name(trim_unicode(body_text(request, "display_name")));
    if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes)
        return mock_refusal(400, "invalid_display_name",
                            "display name must be 3-16 characters of letters, digits and underscore");
    if (equals_ignore_ascii_case(name, kUnknownName)) return mock_refusal(404, "not_found");
    // An account without a display name cannot match here, as `name` has at least 3 bytes by now.
    if (equals_ignore_ascii_case(name, json_str_or_empty(state.me, "display_name")))
        return mock_refusal(400, "cannot_friend_self", "you cannot send a friend request to yourself");
    for (const Json& f : state.friends) {
        if (display_name_matches(f, name)) return mock_refusal(409, "already_friends");
    }
    // Asking someone who already asked makes friends at once.
    if (auto incoming = position_by_user_name(state.incoming_requests, name)) {
        // The record is moved out before the erase, which would otherwise destroy it while its
        // user is still needed for the friend record.
        Json request_record = std::move(state.incoming_requests[*incoming]);
        state.incoming_requests.erase(state.incoming_requests.begin() + static_cast<std::ptrdiff_t>(*incoming));
        state.friends.push_back(friend_record_from_request(request_record));
        return MockReply::json(Json{{"status", "friends"}}, kAccepted);
    }
    // Asking again gives the same answer as the first time but adds no second record and uses up
    // no number.
    if (has_user_name(state.outgoing_requests, name)) return MockReply::json(Json{{"status", "requested"}}, kAccepted);

    // Request id and user id share one number: with the counter at 4, both end in 000000000005.
    // Issued sessions draw on the same counter, so request numbers can have gaps.
    const std::uint64_t n = ++state.counter;
    state.outgoing_requests.push_back(Json{
        {"id", fmt::format("{}{:012}", kRequestIdPrefix, n)},
        {"user", {{"user_id", fmt::format("{}{:012}", kRequestUserPrefix, n)}, {"display_name", name}}},
        {"created_at", mock_now_text()},
    });
    return MockReply::json(Json{{"status", "requested"}}, kAccepted);
}

// Accepting and declining both take the request off the incoming list; `accept` only decides
// whether a friend is added. Answering the same id a second time therefore gives 404.
MockResult answer_request(MockState& state, const MockRequest& request, bool accept) {
    auto position = position_by_id(state.incoming_requests, request.segments[kRequestIdSegment]);
    if (!position) return mock_refusal(404, "not_found");
    Json request_record = std::move(state.incoming_requests[*position]);
    state.incoming_requests.erase(state.incoming_requests.begin() + static_cast<std::ptrdiff_t>(*position));
    if (accept) state.friends.push_back(friend_record_from_request(request_record));
    return MockReply::no_content();
}

MockResult accept_request(MockState& state, const MockRequest& request) { return answer_request(state, request, true); }
MockResult decline_request(MockState& state, const MockRequest& request) {
    return answer_request(state, request, false);
}

MockResult cancel_request(MockState& state, const MockRequest& request) {
    // Only outgoing requests are searched, so the id of an incoming one is answered with 404 and
    // has to be declined instead.
    auto position = position_by_id(state.outgoing_requests, request.segments[kRequestIdSegment]);
    if (!position) return mock_refusal(404, "not_found");
    state.outgoing_requests.erase(state.outgoing_requests.begin() + static_cast<std::ptrdiff_t>(*position));
    return MockReply::no_content();
}

MockResult remove_friend(MockState& state, const MockRequest& request) {
    // remove_by_user_id does not report what it removed, so an unchanged size is the sign that the
    // id was unknown.
    const std::size_t before = state.friends.size();
    remove_by_user_id(state.friends, request.segments[kUserIdSegment]);
    if (state.friends.size() == before) return mock_refusal(404, "not_found");
    return MockReply::no_content();
}

MockResult blocks_list(MockState& state, const MockRequest&) { return MockReply::json(array_of(state.blocked)); }

MockResult block_user(MockState& state, const MockRequest& request) {
    const std::string user_id(body_text(request, "user_id"));
    if (user_id.empty()) return mock_refusal(400, "invalid_body");
    // The name has to be fetched before the removals below, which destroy the records it comes
    // from. Friends are asked first, then incoming, then outgoing requests. A user found in none
    // of the three is refused, even one who is already blocked.
    auto name = request_display_name(state.incoming_requests, state.outgoing_requests, user_id,
                                     display_name_of(find_by_user_id(state.friends, user_id)));
    if (!name) return mock_refusal(404, "not_found");
    remove_by_user_id(state.friends, user_id);
    remove_requests_by_user_id(state.incoming_requests, user_id);
    remove_requests_by_user_id(state.outgoing_requests, user_id);
    // A user who is already blocked keeps the old record with its "since"; the lists above are
    // cleared all the same.
    if (!has_user_id(state.blocked, user_id))
        state.blocked.push_back(Json{{"user_id", user_id}, {"display_name", std::move(*name)}, {"since", mock_now_text()}});
    return MockReply::no_content();
}

// Unblocking only drops the block record. The friendship or requests that blocking removed do not
// come back.
MockResult unblock_user(MockState& state, const MockRequest& request) {
    const std::size_t before = state.blocked.size();
    remove_by_user_id(state.blocked, request.segments[kUserIdSegment]);
    if (state.blocked.size() == before) return mock_refusal(404, "not_found");
    return MockReply::no_content();
}

// Handlers read the "*" part by a fixed index, so a pattern whose "*" moves needs
// kRequestIdSegment or kUserIdSegment changed with it.
constexpr MockRoute kRoutes[] = {
    {HttpMethod::Get, "me/friends", true, friends_list},
    {HttpMethod::Post, "me/friends/requests", true, send_request},
    {HttpMethod::Post, "me/friends/requests/*/accept", true, accept_request},
    {HttpMethod::Post, "me/friends/requests/*/decline", true, decline_request},
    {HttpMethod::Delete, "me/friends/requests/*", true, cancel_request},
    {HttpMethod::Delete, "me/friends/*", true, remove_friend},
    {HttpMethod::Get, "me/blocks", true, blocks_list},
    {HttpMethod::Post, "me/blocks", true, block_user},
    {HttpMethod::Delete, "me/blocks/*", true, unblock_user},
};

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run.
std::span<const MockRoute> mock_social_routes() { return kRoutes; }

}  // namespace vorn
