/*
 * Checks how the social and account types are read from JSON and written back, and which exact
 * error text a bad document gives. The table tests go through expect_wire_cases, which reads each
 * text, compares the written form and reads that form once more; for a failing case it compares
 * the error alone. The SocialAnswers tests work one level up: they pass whole responses built by
 * answer() to read_friends_resp, read_blocked_list and read_session_list, where a reader error
 * comes back as an AppError whose message starts with "malformed data: ". No state is shared
 * between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "api/types/social_types.h"
#include "unit/api/types/wire_cases.h"

namespace vorn {
namespace {

using wire_test::answer;
using wire_test::expect_wire_cases;
using wire_test::fails;
using wire_test::reads;

// The written form of a friend read from a user id and a display name alone: status falls back to
// "offline" and the other five fields are written as null rather than left out. It is passed to
// fmt::format as an argument, so its braces stay single, while the templates around it have to
// double theirs.
constexpr std::string_view kAnnFriend =
    R"({"user_id":"u1","display_name":"Ann","since":null,"status":"offline","server":null,"last_seen":null,)"
    R"("avatar_url":null})";

// A record may come as an object or as an array whose elements follow declaration order. In the
// array case below, the outer array is the answer: its first element is the friends list, where
// ["u1","Ann",null,"online"] fills user_id, display_name, since and status, and its second is
// incoming, with a nested user in array form. The third element is not there, so outgoing becomes
// an empty list. All three lists have this default, which is why both {} and [] read.
TEST(FriendsResp, Documents) {
    // A default covers a missing key, not a null: a friend without status is offline, but
    // "status":null is an error, and one bad friend fails the whole answer. Values are checked as
    // they are met and missing fields only afterwards, so {"status":1} reports the integer
    // although user_id is missing too. In array form the length error gives the elements found and
    // the full field count, as in length 1 against 7 for ["u1"], even though two elements would be
    // enough. An eighth element gives "trailing characters".
    expect_wire_cases<FriendsResp>({
        reads("empty object is three empty lists", "{}", R"({"friends":[],"incoming":[],"outgoing":[]})"),
        reads("empty array is three empty lists", "[]", R"({"friends":[],"incoming":[],"outgoing":[]})"),
        reads("friend without status is offline", R"({"friends":[{"user_id":"u1","display_name":"Ann"}]})",
              fmt::format(R"({{"friends":[{}],"incoming":[],"outgoing":[]}})", kAnnFriend)),
        reads("extra keys of any type in a friend are skipped",
              R"({"friends":[{"x":{"y":[1,null]},"user_id":"u1","n":null,"display_name":"Ann","b":true,"s":"t",)"
              R"("f":1.5,"n":3}]})",
              fmt::format(R"({{"friends":[{}],"incoming":[],"outgoing":[]}})", kAnnFriend)),
        reads("friend fields land in their places",
              R"({"friends":[{"user_id":"u1","display_name":"Ann","since":"2024-01-01","status":"in_game",)"
              R"("server":"mc.example.net","last_seen":"2024-02-02","avatar_url":"https://a/1.png"}]})",
              R"({"friends":[{"user_id":"u1","display_name":"Ann","since":"2024-01-01","status":"in_game",)"
              R"("server":"mc.example.net","last_seen":"2024-02-02","avatar_url":"https://a/1.png"}],)"
              R"("incoming":[],"outgoing":[]})"),
        reads("friend optional texts given as null are absent",
              R"({"friends":[{"user_id":"u1","display_name":"Ann","since":null,"server":null,"last_seen":null,)"
              R"("avatar_url":null}]})",
              fmt::format(R"({{"friends":[{}],"incoming":[],"outgoing":[]}})", kAnnFriend)),
        reads("requests in both directions",
              R"({"incoming":[{"id":"r1","user":{"user_id":"u2","display_name":"Bo"},"created_at":"t"}],)"
              R"("outgoing":[{"id":"r2","user":{"user_id":"u3","display_name":"Cy","avatar_url":"https://a/3"}}]})",
              R"({"friends":[],"incoming":[{"id":"r1","user":{"user_id":"u2","display_name":"Bo","avatar_url":null},)"
              R"("created_at":"t"}],"outgoing":[{"id":"r2","user":{"user_id":"u3","display_name":"Cy",)"
              R"("avatar_url":"https://a/3"},"created_at":null}]})"),
        reads("elements in their array forms", R"([[["u1","Ann",null,"online"]],[["r1",["u2","Bo"]]]])",
              R"({"friends":[{"user_id":"u1","display_name":"Ann","since":null,"status":"online","server":null,)"
              R"("last_seen":null,"avatar_url":null}],"incoming":[{"id":"r1","user":{"user_id":"u2",)"
              R"("display_name":"Bo","avatar_url":null},"created_at":null}],"outgoing":[]})"),
        reads("unknown key may repeat", R"({"x":1,"x":2,"friends":[]})", R"({"friends":[],"incoming":[],"outgoing":[]})"),
        fails("friends of null", R"({"friends":null})", "invalid type: null, expected a sequence"),
        fails("incoming of an object", R"({"incoming":{}})", "invalid type: map, expected a sequence"),
        fails("friend status of null fails the whole answer",
              R"({"friends":[{"user_id":"u1","display_name":"Ann"},{"user_id":"u2","display_name":"Bo",)"
              R"("status":null}]})",
              "invalid type: null, expected a string"),
        fails("friend without display name", R"({"friends":[{"user_id":"u1"}]})", "missing field `display_name`"),
        fails("first missing field in declaration order is named", R"({"friends":[{"status":"x"}]})",
              "missing field `user_id`"),
        fails("a wrong value is reported before a missing one", R"({"friends":[{"status":1}]})",
              "invalid type: integer `1`, expected a string"),
        fails("friend given as a text", R"({"friends":["u1"]})", "invalid type: string \"u1\", expected struct FriendWire"),
        fails("request without user", R"({"incoming":[{"id":"r1"}]})", "missing field `user`"),
        fails("request user of null", R"({"incoming":[{"id":"r1","user":null}]})",
              "invalid type: null, expected struct UserRef"),
        fails("request user in array form short of a name", R"({"outgoing":[{"id":"r1","user":["u2"]}]})",
              "invalid length 1, expected struct UserRef with 3 elements"),
        fails("request id twice with equal values", R"({"incoming":[{"id":"r1","id":"r1","user":["u2","Bo"]}]})",
              "duplicate field `id`"),
        fails("friends key twice", R"({"friends":[],"friends":[]})", "duplicate field `friends`"),
        fails("friend array form too long", R"({"friends":[["u1","Ann",null,"online",null,null,null,1]]})",
              "trailing characters"),
        fails("friend array form without display name", R"({"friends":[["u1"]]})",
              "invalid length 1, expected struct FriendWire with 7 elements"),
        fails("answer array form too long", R"([[],[],[],[]])", "trailing characters"),
        fails("answer of a text", R"("friends")", "invalid type: string \"friends\", expected struct FriendsResp"),
        fails("answer of null", "null", "invalid type: null, expected struct FriendsResp"),
    });
}

// The first two fields are required and the avatar is optional, so an array of two elements reads,
// as the nested users in the FriendsResp table show, although the error text speaks of 3 elements.
// An empty array fails here, unlike for FriendsResp, because the field at index 0 has no default.
TEST(UserRef, Documents) {
    expect_wire_cases<UserRef>({
        reads("without avatar", R"({"user_id":"u1","display_name":"Ann"})",
              R"({"user_id":"u1","display_name":"Ann","avatar_url":null})"),
        reads("avatar of null", R"({"user_id":"u1","display_name":"Ann","avatar_url":null})",
              R"({"user_id":"u1","display_name":"Ann","avatar_url":null})"),
        reads("full array form", R"(["u1","Ann","https://a/1"])",
              R"({"user_id":"u1","display_name":"Ann","avatar_url":"https://a/1"})"),
        fails("display name of null", R"({"user_id":"u1","display_name":null})", "invalid type: null, expected a string"),
        fails("empty array", "[]", "invalid length 0, expected struct UserRef with 3 elements"),
        fails("array form too long", R"(["u1","Ann",null,null])", "trailing characters"),
        fails("number", "5", "invalid type: integer `5`, expected struct UserRef"),
    });
}

// The type under test is the bare list, since read_blocked_list takes a body that is an array with
// no object around it. The elements must keep the order of the document: u2 stays ahead of u1, so
// sorting by id while reading would break the second case.
TEST(BlockedWire, Documents) {
    expect_wire_cases<std::vector<BlockedWire>>({
        reads("empty list", "[]", "[]"),
        reads("order kept, since optional",
              R"([{"user_id":"u2","display_name":"Bo","since":"t"},{"user_id":"u1","display_name":"Ann","since":null}])",
              R"([{"user_id":"u2","display_name":"Bo","since":"t"},{"user_id":"u1","display_name":"Ann","since":null}])"),
        reads("array form", R"([["u1","Ann"]])", R"([{"user_id":"u1","display_name":"Ann","since":null}])"),
        fails("array form short of a name", R"([["u1"]])", "invalid length 1, expected struct BlockedWire with 3 elements"),
        fails("missing name", R"([{"user_id":"u1"}])", "missing field `display_name`"),
        fails("user id twice", R"([{"user_id":"u1","display_name":"Ann","user_id":"u2"}])", "duplicate field `user_id`"),
        fails("an object instead of the list", R"({"user_id":"u1","display_name":"Ann"})",
              "invalid type: map, expected a sequence"),
    });
}

// What a session becomes when the document gives its id and nothing else. Five cases below must
// all end in this form, so a change to one default in SessionInfo shows up in each of them.
constexpr std::string_view kBareSession =
    R"({"id":"s1","kind":"","created_at":null,"last_used_at":null,"expires_at":null,"user_agent":null,"current":false})";

// The client description can arrive under two keys, user_agent and the older ua_coarse, and both
// fill the same field. Writing uses user_agent alone, so a document read with the old key changes
// its key on the way out. Because the two keys count as one field, giving both is a duplicate, and
// the error names user_agent even when ua_coarse is the key that came twice.
TEST(SessionInfo, Documents) {
    // Repeats are refused for known fields only: "ip" may come twice because unknown keys are
    // skipped, while "id" twice fails even with equal values. Neither kind nor current accepts
    // null, although both may be missing, and the text "true" is not converted to a boolean. In
    // array form ["s1"] is enough, because the six fields after the id have defaults, while []
    // lacks the id itself.
    expect_wire_cases<std::vector<SessionInfo>>({
        reads("only an id: empty kind, not current", R"([{"id":"s1"}])", fmt::format("[{}]", kBareSession)),
        reads("every field",
              R"([{"id":"s1","kind":"launcher","created_at":"a","last_used_at":"b","expires_at":"c",)"
              R"("user_agent":"Firefox on Linux","current":true}])",
              R"([{"id":"s1","kind":"launcher","created_at":"a","last_used_at":"b","expires_at":"c",)"
              R"("user_agent":"Firefox on Linux","current":true}])"),
        reads("the old key is written under the new one", R"([{"ua_coarse":"Firefox","id":"s1"}])",
              R"([{"id":"s1","kind":"","created_at":null,"last_used_at":null,"expires_at":null,)"
              R"("user_agent":"Firefox","current":false}])"),
        reads("optional texts of null are absent",
              R"([{"id":"s1","created_at":null,"last_used_at":null,"expires_at":null,"user_agent":null}])",
              fmt::format("[{}]", kBareSession)),
        reads("unknown key repeats", R"([{"id":"s1","ip":"a","ip":"b"}])", fmt::format("[{}]", kBareSession)),
        reads("array form with trailing defaults", R"([["s1"]])", fmt::format("[{}]", kBareSession)),
        reads("full array form", R"([["s1","web","a","b","c","ua",true]])",
              R"([{"id":"s1","kind":"web","created_at":"a","last_used_at":"b","expires_at":"c","user_agent":"ua",)"
              R"("current":true}])"),
        fails("both keys of the client description", R"([{"id":"s1","user_agent":"a","ua_coarse":"b"}])",
              "duplicate field `user_agent`"),
        fails("the old key twice", R"([{"id":"s1","ua_coarse":"a","ua_coarse":"a"}])", "duplicate field `user_agent`"),
        fails("id twice with equal values", R"([{"id":"s1","id":"s1"}])", "duplicate field `id`"),
        fails("kind of null", R"([{"id":"s1","kind":null}])", "invalid type: null, expected a string"),
        fails("current of null", R"([{"id":"s1","current":null}])", "invalid type: null, expected a boolean"),
        fails("current as a text", R"([{"id":"s1","current":"true"}])",
              "invalid type: string \"true\", expected a boolean"),
        fails("missing id", R"([{"kind":"web"}])", "missing field `id`"),
        fails("empty array form", "[[]]", "invalid length 0, expected struct SessionInfo with 7 elements"),
        fails("array form too long", R"([["s1","web",null,null,null,null,false,1]])", "trailing characters"),
        fails("a bad session fails the list", R"([{"id":"s1"},7])", "invalid type: integer `7`, expected struct SessionInfo"),
        fails("null instead of the list", "null", "invalid type: null, expected a sequence"),
    });
}

// The uuid is carried as plain text: upper case and dashes come out as they went in, and nothing
// checks its length, so "0F1E-AB" reads. Code that compares uuids cannot count on one spelling.
TEST(LinkedMinecraft, Documents) {
    expect_wire_cases<LinkedMinecraft>({
        reads("linked_at of null is absent", R"({"uuid":"0f1e","name":"Steve","linked_at":null})",
              R"({"uuid":"0f1e","name":"Steve","linked_at":null})"),
        reads("uuid kept as written", R"({"uuid":"0F1E-AB","name":"Steve","linked_at":"t"})",
              R"({"uuid":"0F1E-AB","name":"Steve","linked_at":"t"})"),
        reads("array form", R"(["0f1e","Steve"])", R"({"uuid":"0f1e","name":"Steve","linked_at":null})"),
        fails("uuid as a number", R"({"uuid":5,"name":"Steve"})", "invalid type: integer `5`, expected a string"),
        fails("missing name", R"({"uuid":"0f1e"})", "missing field `name`"),
        fails("array form short of a name", R"(["0f1e"])",
              "invalid length 1, expected struct LinkedMinecraft with 3 elements"),
    });
}

// read_linked_minecraft starts from a Json value already in memory instead of from text. It has to
// give the same results and the same error texts as the table above, so a caller may use either
// way in.
TEST(LinkedMinecraft, ReadsAParsedValueByTheSameRules) {
    struct Case {
        const char* label;
        Json value;
        const char* error;  // nullptr: reads as uuid "0f1e", name "Steve"
    };
    // The object case carries an extra key to show that unknown members are skipped here too. The
    // array case ends in an explicit null, which must read the same as a linked_at that is not
    // given.
    const Case cases[] = {
        {"object", Json{{"uuid", "0f1e"}, {"name", "Steve"}, {"other", 1}}, nullptr},
        {"array", Json::array({"0f1e", "Steve", nullptr}), nullptr},
        {"short array", Json::array({"0f1e"}), "invalid length 1, expected struct LinkedMinecraft with 3 elements"},
        {"text", Json("0f1e"), "invalid type: string \"0f1e\", expected struct LinkedMinecraft"},
        {"null", Json(nullptr), "invalid type: null, expected struct LinkedMinecraft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto read = read_linked_minecraft(c.value);
        if (c.error == nullptr) {
            // The fatal form is needed because the next line dereferences the result. It leaves
            // the whole test, so the cases after a failed one do not run.
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, (LinkedMinecraft{"0f1e", "Steve", std::nullopt}));
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        }
    }

    // A value taken from a parsed document still knows which keys repeated.
    auto doc = parse_json_doc(R"({"uuid":"a","name":"b","name":"b"})");
    ASSERT_TRUE(doc.has_value());
    // The context points back at the parsed document, which holds the record of repeated keys.
    // Both values of "name" are "b", so the value by itself could not show the repeat. The
    // document has to stay alive for as long as the read uses the pointer.
    auto read = read_linked_minecraft(doc->value, JsonReadContext{&*doc});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "duplicate field `name`");
}

// A consent that does not mention granted reads as not granted, so a gap in the answer is never
// taken as a yes. Null and the number 1 are errors rather than false and true. The purpose is free
// text, so a name the launcher has not met, such as "new_one", is kept and written back instead of
// failing the list.
TEST(ConsentState, Documents) {
    expect_wire_cases<std::vector<ConsentState>>({
        reads("without granted: not granted", R"([{"purpose":"analytics"}])",
              R"([{"purpose":"analytics","granted":false,"policy_version":null,"at":null}])"),
        reads("any purpose text is kept",
              R"([{"purpose":"marketing_email","granted":true,"policy_version":"3","at":"t"},{"purpose":"new_one"}])",
              R"([{"purpose":"marketing_email","granted":true,"policy_version":"3","at":"t"},)"
              R"({"purpose":"new_one","granted":false,"policy_version":null,"at":null}])"),
        reads("array form", R"([["ads_personalisation",true]])",
              R"([{"purpose":"ads_personalisation","granted":true,"policy_version":null,"at":null}])"),
        fails("granted of null", R"([{"purpose":"analytics","granted":null}])", "invalid type: null, expected a boolean"),
        fails("granted as a number", R"([{"purpose":"analytics","granted":1}])",
              "invalid type: integer `1`, expected a boolean"),
        fails("without purpose", R"([{"granted":true}])", "missing field `purpose`"),
        fails("array form without purpose", "[[]]", "invalid length 0, expected struct ConsentState with 4 elements"),
        fails("array form too long", R"([["a",true,null,null,null]])", "trailing characters"),
    });
}

TEST(SessionInfo, WrittenInDeclarationOrderUnderTheMainKey) {
    // The values are given by position, so this line depends on the declaration order of
    // SessionInfo just as the expected text does. The empty last_used_at must still be written, as
    // null in its own place.
    SessionInfo s{"s1", "web", "a", std::nullopt, "c", "Firefox", true};
    EXPECT_EQ(write_json(s).dump(),
              R"({"id":"s1","kind":"web","created_at":"a","last_used_at":null,"expires_at":"c",)"
              R"("user_agent":"Firefox","current":true})");
}

TEST(SocialAnswers, ReadFromTheResponse) {
    auto friends = read_friends_resp(answer(R"({"friends":[{"user_id":"u1","display_name":"Ann","status":"online"}]})"));
    ASSERT_TRUE(friends.has_value());
    // The size must be settled by a fatal check before the element is accessed, because indexing
    // an empty vector is undefined.
    ASSERT_EQ(friends->friends.size(), 1u);
    EXPECT_EQ(friends->friends[0].status, "online");

    // The two elements use different forms on purpose: the form is chosen for each element, not
    // once for the list. The ids come in descending order, so the checks below also catch a reader
    // that sorts.
    auto blocked = read_blocked_list(answer(R"([{"user_id":"u2","display_name":"Bo"},["u1","Ann"]])"));
    ASSERT_TRUE(blocked.has_value());
    ASSERT_EQ(blocked->size(), 2u);
    EXPECT_EQ((*blocked)[0].user_id, "u2");
    EXPECT_EQ((*blocked)[1].user_id, "u1");

    // Status 201 shows that the reader accepts a success status other than 200. The 204 cases in
    // the next test are the exception.
    auto sessions = read_session_list(answer(R"([{"id":"s1","current":true}])", 201));
    ASSERT_TRUE(sessions.has_value());
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_TRUE((*sessions)[0].current);
}

// An answer that says nothing is malformed: no reader turns it into an empty list or a default.
TEST(SocialAnswers, EmptyBodyAndNoContentFail) {
    struct Case {
        const char* label;
        ApiResponse response;
    };
    // The last case shows that the status decides: with 200 the body "[]" would read as an empty
    // list, but with 204 the body is ignored and the answer counts as having no value.
    const Case responses[] = {
        {"empty body", answer("")},
        {"no content", answer("", 204)},
        {"no content with a body", answer("[]", 204)},
    };
    for (const auto& r : responses) {
        SCOPED_TRACE(r.label);
        auto friends = read_friends_resp(r.response);
        ASSERT_FALSE(friends.has_value());
        // A missing body is treated as a JSON null, so the text is the one the FriendsResp table
        // expects for "null" plus the prefix. The two list readers below expect a sequence instead
        // of a struct, hence their different ending.
        EXPECT_EQ(friends.error(), AppError::internal("malformed data: invalid type: null, expected struct FriendsResp"));
        auto blocked = read_blocked_list(r.response);
        ASSERT_FALSE(blocked.has_value());
        EXPECT_EQ(blocked.error(), AppError::internal("malformed data: invalid type: null, expected a sequence"));
        auto sessions = read_session_list(r.response);
        ASSERT_FALSE(sessions.has_value());
        EXPECT_EQ(sessions.error(), AppError::internal("malformed data: invalid type: null, expected a sequence"));
    }
}

// Each body starts with a value that would read on its own, so the failure comes only from what
// follows it. The reader must go on to the end of the body after the value is complete.
TEST(SocialAnswers, OnlyOneValueInTheBody) {
    struct Case {
        const char* body;
        const char* detail;
    };
    const Case cases[] = {
        {"{} {}", "malformed data: trailing characters at line 1 column 4"},
        {"[] x", "malformed data: trailing characters at line 1 column 4"},
        {"{}\n,", "malformed data: trailing characters at line 2 column 1"},
        {R"x({"friends":[]}])x", "malformed data: trailing characters at line 1 column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto friends = read_friends_resp(answer(c.body));
        ASSERT_FALSE(friends.has_value());
        EXPECT_EQ(friends.error().kind, ErrorKind::Internal);
        EXPECT_EQ(app_error_message(friends.error()), c.detail);
    }
    // White space around the value is not data.
    EXPECT_TRUE(read_session_list(answer(" \r\n\t[] \n")).has_value());
}

}  // namespace
}  // namespace vorn
