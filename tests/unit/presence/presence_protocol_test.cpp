/*
 * Checks the reader for frames from the presence socket and the writer for messages to it.
 * read_ws_event gives an event only when the whole input is one known event, and an empty optional
 * otherwise, with no partial result. An event may come as an object with a type member or as an
 * array with the type first and the fields in fixed order. Either form works for nested records
 * too, and the same reader takes parsed values.
 */
#include <gtest/gtest.h>

#include "presence/presence_protocol.h"

namespace vorn {
namespace {

struct Unreadable {
    const char* label;
    const char* text;
};

TEST(PresenceProtocol, RefusesWhatIsNotOneKnownEvent) {
    // One bad part refuses the whole event: a single friend without a status loses the entire
    // hello. A known member given twice is refused even when both values agree. Only truly
    // optional members may be null, so friends may be left out but not null.
    const Unreadable cases[] = {
        {"not JSON", "presence"},
        {"trailing text", R"({"type":"pong"} x)"},
        {"two values", R"({"type":"pong"}{"type":"pong"})"},
        {"no type", R"({"user_id":"u1","status":"online"})"},
        {"tag in another case", R"({"type":"Presence","user_id":"u1","status":"online"})"},
        {"the launcher's own ping", R"({"type":"ping"})"},
        {"type given twice", R"({"type":"pong","type":"pong"})"},
        {"type not a text", R"({"type":3})"},
        {"server of the wrong type", R"({"type":"presence","user_id":"u1","status":"online","server":5})"},
        {"required text null", R"({"type":"presence","user_id":null,"status":"online"})"},
        {"missing status", R"({"type":"presence","user_id":"u1"})"},
        {"friends null", R"({"type":"hello","user_id":"me","friends":null})"},
        {"one bad friend", R"({"type":"hello","user_id":"me","friends":[{"user_id":"a","status":"online"},{"user_id":"b"}]})"},
        {"user without display name", R"({"type":"friend_request","request_id":"r1","from":{"user_id":"u2"}})"},
        {"added without display name", R"({"type":"friend_added","friend":{"user_id":"u2"}})"},
        {"invite without display name", R"({"type":"invite","from":{"user_id":"u2"}})"},
        {"known member twice", R"({"type":"friend_removed","user_id":"a","user_id":"b"})"},
        {"nested member twice", R"({"type":"invite","from":{"user_id":"a","display_name":"A","display_name":"B"}})"},
        {"error without code", R"({"type":"error"})"},
        {"array with one element too many", R"(["friend_removed","u1","extra"])"},
        {"array missing a required field", R"(["presence","u1"])"},
        {"empty array", "[]"},
        {"a bare text", R"("pong")"},
        {"pong array with an extra element", R"(["pong",1])"},
    };
    // EXPECT lets the loop go on, so one run reports every row that is wrongly accepted.
    for (const auto& c : cases) EXPECT_FALSE(read_ws_event(c.text).has_value()) << c.label;
}

// Leniency depends on the form. An object may hold unknown members, which are skipped, so a pong
// with extra members is read. An array has no names to skip by, so an extra element refuses it,
// though optional fields at its end may be left off.
TEST(PresenceProtocol, ReadsEveryKindWithItsOptionalFields) {
    using E = WsEvent;
    struct Case {
        const char* label;
        const char* text;
        WsEvent expected;
    };
    // No avatar, which the rows below reach in different ways: the member is left out, the array
    // holds null, or the array ends early.
    const UserRef alex{"u2", "Alex", std::nullopt};
    // The status is not checked against a list, so "dnd" passes through unchanged. Absent and null
    // both become nullopt for an optional field. An array friend gives user_id, status and server
    // in that order, as in "b", "in_game" and its server.
    const Case cases[] = {
        {"presence without extras", R"({"status":"online","type":"presence","user_id":"u1"})",
         {E::Presence{"u1", "online", std::nullopt, std::nullopt}}},
        {"null server reads as none", R"({"type":"presence","user_id":"u1","status":"online","server":null})",
         {E::Presence{"u1", "online", std::nullopt, std::nullopt}}},
        {"unknown status passes", R"({"type":"presence","user_id":"u1","status":"dnd","last_seen":"t"})",
         {E::Presence{"u1", "dnd", std::nullopt, "t"}}},
        {"hello without friends", R"({"type":"hello","user_id":"me"})", {E::Hello{"me", {}}}},
        {"hello with an empty list", R"({"type":"hello","user_id":"me","friends":[]})", {E::Hello{"me", {}}}},
        {"hello with friends in both forms",
         R"({"type":"hello","user_id":"me","friends":[{"user_id":"a","status":"away","x":1},["b","in_game","mc.example.net"]]})",
         {E::Hello{"me", {{"a", "away", std::nullopt, std::nullopt}, {"b", "in_game", "mc.example.net", std::nullopt}}}}},
        {"invite without server or avatar", R"({"type":"invite","from":{"user_id":"u2","display_name":"Alex"}})",
         {E::Invite{alex, std::nullopt}}},
        {"unknown members skipped at depth",
         R"({"type":"friend_added","friend":{"user_id":"u2","display_name":"Alex","avatar_url_small":"x"},"z":0})",
         {E::FriendAdded{alex}}},
        {"request", R"({"type":"friend_request","request_id":"r1","from":["u2","Alex",null]})",
         {E::FriendRequest{"r1", alex}}},
        {"removed as an array", R"(["friend_removed","u9"])", {E::FriendRemoved{"u9"}}},
        {"invite as an array with the server left off", R"(["invite",["u2","Alex"]])", {E::Invite{alex, std::nullopt}}},
        {"pong with extra members", R"({"type":"pong","t":1,"type2":"x"})", {E::Pong{}}},
        {"session revoked alone", R"(  {"type":"session_revoked"}  )", {E::SessionRevoked{}}},
        {"error", R"({"type":"error","code":"rate_limited"})", {E::Error{"rate_limited"}}},
    };
    for (const auto& c : cases) {
        auto event = read_ws_event(c.text);
        // Asserted because the next line dereferences event. The first unreadable row therefore
        // ends the test.
        ASSERT_TRUE(event.has_value()) << c.label;
        EXPECT_EQ(*event, c.expected) << c.label;
    }
}

// A Json value follows the same rules as a text: optional members may be absent, and a null
// user_id is refused.
TEST(PresenceProtocol, ValuesReadLikeTexts) {
    Json presence{{"type", "presence"}, {"user_id", "u1"}, {"status", "in_game"}, {"server", "mc.example.net"}};
    auto event = read_ws_event(presence);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, (WsEvent{WsEvent::Presence{"u1", "in_game", "mc.example.net", std::nullopt}}));

    Json no_id{{"type", "presence"}, {"user_id", nullptr}, {"status", "away"}};
    EXPECT_FALSE(read_ws_event(no_id).has_value());
}

TEST(PresenceProtocol, PresenceMessageIsCompactInFixedOrder) {
    // A missing server is written as null, not left out, so the message has the same three members
    // in the same order each time.
    EXPECT_EQ(presence_message("away", std::nullopt), R"({"server":null,"status":"away","type":"presence"})");
    // Quotes inside the server name must be escaped, or the message would stop being JSON.
    EXPECT_EQ(presence_message("in_game", std::string("play.\"x\".net")),
              R"({"server":"play.\"x\".net","status":"in_game","type":"presence"})");
    EXPECT_EQ(kPresencePing, R"({"type":"ping"})");
    // Exactly the characters of the text: a terminating zero or line break counted into the view
    // would make it longer.
    EXPECT_EQ(kPresencePing.size(), 15u);
}

}  // namespace
}  // namespace vorn
