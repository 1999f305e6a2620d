/*
 * Checks how a frame from the presence socket becomes the payloads the page receives. convert runs
 * the whole path: read_ws_event parses the frame, ws_event_to_ui_events turns it into zero or more
 * payloads, and texts_of dumps them for comparison. The current time is passed in as kNow, so the
 * results are fixed and can be compared as whole texts.
 */
#include <gtest/gtest.h>

#include "presence/friend_events.h"

namespace vorn {
namespace {

const std::string kNow = "2026-03-14T18:22:05Z";

// The dumped text shows key order and explicit nulls too, so a member that is left out instead of
// written as null fails the comparison.
std::vector<std::string> texts_of(const std::vector<Json>& payloads) {
    std::vector<std::string> out;
    for (const auto& p : payloads) out.push_back(p.dump());
    return out;
}

std::vector<std::string> convert(std::string_view frame) {
    auto event = read_ws_event(frame);
    EXPECT_TRUE(event.has_value()) << frame;
    // EXPECT_TRUE does not stop the function, so this return keeps an unreadable frame from being
    // dereferenced below.
    if (!event) return {};
    return texts_of(ws_event_to_ui_events(std::move(*event), kNow));
}

// For exactly "offline", since is last_seen, or null without one. Any other status takes kNow and
// ignores last_seen, so "Offline" with a capital gets the current time.
TEST(FriendEvents, PresencePayloadsTakeSinceFromTheStatus) {
    struct Case {
        const char* label;
        const char* frame;
        const char* payload;
    };
    const Case cases[] = {
        {"offline with last seen",
         R"({"type":"presence","user_id":"u1","status":"offline","last_seen":"2026-01-01T00:00:00Z"})",
         R"({"presence":{"server":null,"since":"2026-01-01T00:00:00Z","status":"offline"},"type":"presence","user_id":"u1"})"},
        {"offline without last seen", R"({"type":"presence","user_id":"u1","status":"offline"})",
         R"({"presence":{"server":null,"since":null,"status":"offline"},"type":"presence","user_id":"u1"})"},
        {"online drops last seen", R"({"type":"presence","user_id":"u1","status":"online","last_seen":"old"})",
         R"({"presence":{"server":null,"since":"2026-03-14T18:22:05Z","status":"online"},"type":"presence","user_id":"u1"})"},
        {"capital Offline is not offline", R"({"type":"presence","user_id":"u1","status":"Offline","last_seen":"old"})",
         R"({"presence":{"server":null,"since":"2026-03-14T18:22:05Z","status":"Offline"},"type":"presence","user_id":"u1"})"},
        {"in game with server", R"({"type":"presence","user_id":"u1","status":"in_game","server":"mc.example.net"})",
         R"({"presence":{"server":"mc.example.net","since":"2026-03-14T18:22:05Z","status":"in_game"},"type":"presence","user_id":"u1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.frame), std::vector<std::string>{c.payload}) << c.label;
}

TEST(FriendEvents, HelloGivesOnePresencePerFriendInOrder) {
    auto out = convert(R"({"type":"hello","user_id":"me","friends":[
        {"user_id":"c","status":"online"},{"user_id":"a","status":"away"},{"user_id":"b","status":"offline"}]})");
    // Asserted first, because the lines below index into out.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[0].find(R"("user_id":"c")"), std::string::npos);
    EXPECT_NE(out[1].find(R"("user_id":"a")"), std::string::npos);
    EXPECT_NE(out[2].find(R"("user_id":"b")"), std::string::npos);
    EXPECT_NE(out[1].find(kNow), std::string::npos);
    // A hello without a friends member is readable and gives no payloads, where an unreadable
    // frame would already fail inside convert.
    EXPECT_TRUE(convert(R"({"type":"hello","user_id":"me"})").empty());
}

// user_id becomes id in the page's records, and what the frame lacks is written as null.
// friend_added changes its name to friend_accepted, and the new friend starts as offline with no
// presence time, while the friendship's own since is kNow.
TEST(FriendEvents, RequestsFriendsAndInvitesCarryThePageRecords) {
    EXPECT_EQ(convert(R"({"type":"friend_request","request_id":"r1","from":{"user_id":"u2","display_name":"Alex"}})"),
              std::vector<std::string>{
                  R"({"request":{"created_at":"2026-03-14T18:22:05Z","direction":"incoming","id":"r1","user":{"avatar_url":null,"display_name":"Alex","id":"u2","minecraft_name":null,"minecraft_uuid":null}},"type":"friend_request"})"});
    EXPECT_EQ(convert(R"({"type":"friend_added","friend":{"user_id":"u2","display_name":"Alex"}})"),
              std::vector<std::string>{
                  R"({"friend":{"avatar_url":null,"display_name":"Alex","id":"u2","minecraft_name":null,"minecraft_uuid":null,"presence":{"server":null,"since":null,"status":"offline"},"since":"2026-03-14T18:22:05Z"},"type":"friend_accepted"})"});
    EXPECT_EQ(convert(R"({"type":"friend_removed","user_id":"u2"})"),
              std::vector<std::string>{R"({"type":"friend_removed","user_id":"u2"})"});
    EXPECT_EQ(convert(R"({"type":"invite","from":{"user_id":"u2","display_name":"Alex","avatar_url":"https://a/p.png"}})"),
              std::vector<std::string>{
                  R"({"from":{"avatar_url":"https://a/p.png","display_name":"Alex","id":"u2","minecraft_name":null,"minecraft_uuid":null},"server":null,"type":"invite"})"});
}

TEST(FriendEvents, QuietEventsGiveNothing) {
    // These frames parse, as convert checks, but have nothing to show on the page.
    for (const char* frame : {R"({"type":"pong"})", R"({"type":"error","code":"x"})", R"({"type":"session_revoked"})"})
        EXPECT_TRUE(convert(frame).empty()) << frame;
}

}  // namespace
}  // namespace vorn
