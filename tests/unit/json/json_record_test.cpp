/*
 * Checks how JSON text becomes plain structs and goes back to text. Each struct has a JsonRecord
 * specialisation whose field list drives both directions: read_json_text_as turns text into a
 * filled record or an error message, and write_json turns a record into a tree that can be dumped.
 * Later tests take single steps on their own: the generic tree with its repeated keys and depth
 * bound, the raw text of one member, the two writers, and the removal of quoted input from
 * messages. Most messages are compared word for word, so changing their wording breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include "json/json_record.h"

namespace vorn {

// A small record shaped like the service's wire types: required, defaulted, optional, aliased,
// nested and listed fields.
struct TestUser {
    std::string user_id;
    std::optional<std::string> avatar_url;
    friend bool operator==(const TestUser&, const TestUser&) = default;
};

struct TestSession {
    std::string id;
    // Without an initialiser the default is empty text, so a record read without this key is
    // written with `"kind":""`.
    std::string kind;
    std::optional<std::string> user_agent;
    bool current = false;
    // The type sets the range a number may have, 0 to 65535: 70000 and -1 are refused as values,
    // 1.5 already as a type.
    std::uint16_t port = 25565;
    std::vector<TestUser> users;
    // A missing key and a null both leave this initialiser in place. Were null read as an empty
    // string, "none" would be lost.
    std::string label = "none";
    friend bool operator==(const TestSession&, const TestSession&) = default;
};

// The specialisations stand outside the unnamed namespace below because one must be declared in a
// namespace that encloses its template. Each must also come before the first read or write of its
// struct.
template <>
struct JsonRecord<TestUser> {
    static constexpr std::string_view name = "TestUser";
    static constexpr bool array_form = true;
    static constexpr auto fields =
        std::make_tuple(required("user_id", &TestUser::user_id), optional("avatar_url", &TestUser::avatar_url));
};

template <>
struct JsonRecord<TestSession> {
    // Appears in messages, as in `expected struct TestSession`.
    static constexpr std::string_view name = "TestSession";
    static constexpr bool array_form = true;
    // The order matters twice: it is the order keys are written in, and the position each value
    // has in the array form. The number of fields shows too, as the `7 elements` of the length
    // message, so adding or moving a field changes the expected texts below.
    static constexpr auto fields = std::make_tuple(
        required("id", &TestSession::id), defaulted("kind", &TestSession::kind),
        optional("user_agent", &TestSession::user_agent).with_alias("ua_coarse"),
        defaulted("current", &TestSession::current), defaulted("port", &TestSession::port),
        defaulted("users", &TestSession::users), null_defaulted("label", &TestSession::label));
};

// A record whose last field is left out while it holds nothing.
struct TestEnd {
    std::string state;
    std::optional<std::string> report;
    std::optional<TestUser> left;
    friend bool operator==(const TestEnd&, const TestEnd&) = default;
};
template <>
struct JsonRecord<TestEnd> {
    static constexpr std::string_view name = "TestEnd";
    // `report` and `left` are both std::optional members; the helper that names the field decides
    // what an empty one writes, `"report":null` for the first and no key at all for the second.
    static constexpr auto fields = std::make_tuple(
        required("state", &TestEnd::state), optional("report", &TestEnd::report), omitted_if_none("left", &TestEnd::left));
};

struct NoArrays {
    std::string id;
};
// With no `array_form` here, a JSON array is refused as the wrong type, even when its values would
// fit, as `["x"]` would fit `id`.
template <>
struct JsonRecord<NoArrays> {
    static constexpr std::string_view name = "NoArrays";
    static constexpr auto fields = std::make_tuple(required("id", &NoArrays::id));
};

namespace {

struct ReadCase {
    const char* label;
    const char* text;
    const char* error;  // nullptr: reads
};

// The texts here are well-formed JSON whose values do not fit the record, so the messages carry no
// line or column.
TEST(JsonRecord, ReadingRules) {
    // In the array form, position alone picks the field: the null in third place goes to
    // `user_agent` and 80 in fifth to `port`. `["s1"]` ends early and the other fields keep their
    // defaults, `[]` lacks the required `id`, and an eighth value is one too many.
    const ReadCase cases[] = {
        {"minimal object takes defaults", R"({"id":"s1"})", nullptr},
        {"unknown keys of any type are skipped", R"({"id":"s1","extra":[1,{"a":null}],"more":null})", nullptr},
        {"unknown keys may repeat", R"({"id":"s1","x":1,"x":2})", nullptr},
        {"known key twice fails even when equal", R"({"id":"s1","id":"s1"})", "duplicate field `id`"},
        {"alias and key together are a duplicate", R"({"id":"s1","user_agent":"a","ua_coarse":"b"})",
         "duplicate field `user_agent`"},
        {"alias twice is a duplicate of the key", R"({"id":"s1","ua_coarse":"a","ua_coarse":"b"})",
         "duplicate field `user_agent`"},
        {"missing required", R"({"kind":"web"})", "missing field `id`"},
        {"null for a defaulted text fails", R"({"id":"s1","kind":null})", "invalid type: null, expected a string"},
        {"null for a defaulted bool fails", R"({"id":"s1","current":null})", "invalid type: null, expected a boolean"},
        {"null where the field allows it", R"({"id":"s1","label":null,"user_agent":null})", nullptr},
        {"number out of range", R"({"id":"s1","port":70000})", "invalid value: integer `70000`, expected u16"},
        {"negative number", R"({"id":"s1","port":-1})", "invalid value: integer `-1`, expected u16"},
        {"fraction for an integer", R"({"id":"s1","port":1.5})", "invalid type: floating point `1.5`, expected u16"},
        {"text for a number", R"({"id":"s1","port":"80"})", "invalid type: string \"80\", expected u16"},
        {"null for a list fails", R"({"id":"s1","users":null})", "invalid type: null, expected a sequence"},
        {"nested failure fails the whole", R"({"id":"s1","users":[{"user_id":"u"},{}]})", "missing field `user_id`"},
        {"array form in declaration order", R"(["s1","web",null,true,80,[["u1","a.png"]],"x"])", nullptr},
        {"array form with trailing defaults", R"(["s1"])", nullptr},
        {"array form missing a required value", R"([])", "invalid length 0, expected struct TestSession with 7 elements"},
        {"array form with too many values", R"(["s1","web",null,true,80,[],"x",1])", "trailing characters"},
        {"neither object nor array", R"("s1")", "invalid type: string \"s1\", expected struct TestSession"},
        {"null as the record", "null", "invalid type: null, expected struct TestSession"},
    };
    for (const auto& c : cases) {
        auto read = read_json_text_as<TestSession>(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(read.has_value()) << c.label << ": " << (read ? "" : read.error());
        } else {
            // Must be an ASSERT: error() may be asked only once the read is known to have failed.
            ASSERT_FALSE(read.has_value()) << c.label;
            EXPECT_EQ(read.error(), c.error) << c.label;
        }
    }
}

TEST(JsonRecord, ReadValuesLandInTheirFields) {
    auto s = read_json_text_as<TestSession>(R"({"id":"s1","ua_coarse":"Firefox","users":[["u1"]],"label":null})");
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->user_agent, "Firefox");
    EXPECT_EQ(s->port, 25565);
    EXPECT_EQ(s->label, "none");
    ASSERT_EQ(s->users.size(), 1u);
    // `["u1"]` is a user in array form that ends after its first field, which leaves `avatar_url`
    // empty.
    EXPECT_EQ(s->users[0], (TestUser{"u1", std::nullopt}));
}

TEST(JsonRecord, ArrayFormOnlyWhereTheRecordAllowsIt) {
    auto read = read_json_text_as<NoArrays>(R"(["x"])");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "invalid type: sequence, expected struct NoArrays");
}

// A fault in the text is reported before the value is matched to the record: `12 34` is no
// TestSession either, yet the message is about the second number.
TEST(JsonRecord, TextErrorsComeFromTheReaderWithTheirPosition) {
    struct Case {
        const char* label;
        const char* text;
        const char* error;
    };
    // Columns count from 1 and start again on each line. `{"id":"s1"}` fills columns 1 to 11 and
    // the space is 12, so the stray x is at 13; after the line break, two spaces put the 7 at
    // column 3.
    const Case cases[] = {
        {"text after the value", R"({"id":"s1"} x)", "trailing characters at line 1 column 13"},
        {"a second value", R"({"id":"s1"}{"id":"s2"})", "trailing characters at line 1 column 12"},
        {"a second value on the next line", "{\"id\":\"s1\"}\n  7", "trailing characters at line 2 column 3"},
        {"a number with more after it", "12 34", "trailing characters at line 1 column 4"},
        {"a number run into a word", "12x", "trailing characters at line 1 column 3"},
        {"a text with more after it", R"("a""b")", "trailing characters at line 1 column 4"},
        {"a comma before the end of an object", R"({"id":"s1",})", "trailing comma at line 1 column 12"},
        {"a comma before the end of a list", "{\"users\":[\"u\",\n ]}", "trailing comma at line 2 column 2"},
        {"a value left out", R"({"id":})",
         "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 7"},
        {"cut off inside a text, which is not repeated", R"({"id":"secret-part)",
         "syntax error while parsing value - invalid string: missing closing quote at line 1 column 18"},
    };
    for (const auto& c : cases) {
        auto read = read_json_text_as<TestSession>(c.text);
        ASSERT_FALSE(read.has_value()) << c.label;
        EXPECT_EQ(read.error(), c.error) << c.label;
    }
    // Even empty input gets a position. Just the cause and the ending are compared, which leaves
    // the words between them free.
    auto empty = read_json_text_as<TestSession>("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(empty.error().find("unexpected end of input") != std::string::npos &&
                empty.error().ends_with(" at line 1 column 1"))
        << empty.error();
    // The same finding as for `[]` above, here as an application error: kind Internal, with
    // `malformed data: ` before the message.
    auto decoded = decode_json_text<TestSession>("[]");
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, ErrorKind::Internal);
    EXPECT_EQ(app_error_message(decoded.error()),
              "malformed data: invalid length 0, expected struct TestSession with 7 elements");
}

TEST(JsonRecord, WritesInDeclarationOrderUnderTheMainKey) {
    // The keys arrive in the reverse of the declared order and one under its alias, so neither can
    // carry over into the output unnoticed.
    auto s = read_json_text_as<TestSession>(R"({"users":[],"ua_coarse":"Firefox","id":"s1"})");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(write_json(*s).dump(),
              R"({"id":"s1","kind":"","user_agent":"Firefox","current":false,"port":25565,"users":[],"label":"none"})");
    TestUser u{"u1", std::nullopt};
    EXPECT_EQ(write_json(u).dump(), R"({"user_id":"u1","avatar_url":null})");
}

TEST(JsonRecord, AFieldOmittedIfNoneIsWrittenOnlyWithAValueAndReadLikeAnOptional) {
    struct Case {
        const char* label;
        TestEnd value;
        const char* written;
    };
    const Case cases[] = {
        {"nothing: the key is left out, where an optional writes null", {"exited", std::nullopt, std::nullopt},
         R"({"state":"exited","report":null})"},
        {"a value: written after the fields before it", {"crashed", "r.txt", TestUser{"u1", std::nullopt}},
         R"({"state":"crashed","report":"r.txt","left":{"user_id":"u1","avatar_url":null}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(c.value).dump(), c.written) << c.label;
        // Reading back what was just expected as output closes the round trip, and in the first
        // case shows that an absent `left` reads as nothing.
        EXPECT_EQ(read_json_text_as<TestEnd>(c.written), c.value) << c.label;
    }
    EXPECT_EQ(read_json_text_as<TestEnd>(R"({"state":"exited","report":null,"left":null})"),
              (TestEnd{"exited", std::nullopt, std::nullopt}))
        << "null reads as nothing";
    // A null counts as the key being given, so it cannot quietly clear the value before it.
    EXPECT_EQ(read_json_text_as<TestEnd>(R"({"state":"exited","left":{"user_id":"u1"},"left":null})").error(),
              "duplicate field `left`");
}

// Repeats are noted per object: `c` repeats inside the object under `b`, so the root reports `a`
// but not `b`. The tree alone no longer shows this, as it holds just 3 for `a` and 2 for `c`.
TEST(JsonDoc, RepeatedKeysKeepTheLastValueInTheGenericTree) {
    auto doc = parse_json_doc(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->value.dump(), R"({"a":3,"b":{"c":2}})");
    EXPECT_TRUE(doc->key_repeated(doc->value, "a"));
    EXPECT_FALSE(doc->key_repeated(doc->value, "b"));
    EXPECT_TRUE(doc->key_repeated(doc->value["b"], "c"));
}

// A replaced value's objects are freed; a later object built in the same storage must not inherit
// their repeated keys (the allocator hands the same block straight back).
TEST(JsonDoc, ReplacedValuesLeaveNoRepeatedKeysBehind) {
    // The first `x` holds an object that repeats `user_id`, and the second `x` replaces it. If its
    // note outlived it, one of the next users could fail with a duplicate `user_id`, though each
    // names it once. `x` itself may repeat because TestUser does not know it.
    auto read = read_json_text_as<std::vector<TestUser>>(
        R"([{"user_id":"u0","x":{"user_id":1,"user_id":1},"x":0},{"user_id":"u1"},{"user_id":"u2"}])");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), 3u);
}

TEST(JsonDoc, NestingIsBounded) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(parse_json_doc(nested(128)).has_value());
    auto deep = parse_json_doc(nested(129));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "nesting deeper than 128 levels");
    // The object adds a level to the 100000 lists. Depth must be refused while reading, since
    // recursion this deep could exhaust the stack.
    auto huge = parse_json_doc(R"({"a":)" + nested(100000) + "}");
    ASSERT_FALSE(huge.has_value());
}

TEST(JsonDoc, MemberTextIsTakenAsItStands) {
    // The member comes back as written, inner spaces and both `a` keys included, which parsing and
    // dumping would lose. A brace or escaped quote inside a string does not end it. The last
    // `args` at the top level decides, so a final null gives nothing rather than the earlier
    // object. Plain values, nested members, a list at the top and text that is not one whole JSON
    // value give nothing.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {R"({"id":1,"args":{"a":true,"a":false},"cmd":"x"})", R"({"a":true,"a":false})"},
        {R"( { "args" : [ 1, {"b":2} ] } )", R"([ 1, {"b":2} ])"},
        {R"({"args":{"n":12}})", R"({"n":12})"},
        {R"({"args":{"s":"}\"{"},"x":{"args":{}}})", R"({"s":"}\"{"})"},
        {R"({"args":{"first":1},"args":{"second":2}})", R"({"second":2})"},
        {R"({"args":{"first":1},"args":null})", std::nullopt},
        {R"({"args":7})", std::nullopt},
        {R"({"other":{"args":{}}})", std::nullopt},
        {R"({"args":{"a":1}} trailing)", std::nullopt},
        {R"({"args":{"a":1})", std::nullopt},
        {R"([{"args":{}}])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, member] : cases) EXPECT_EQ(json_member_text(text, "args"), member) << text;
}

TEST(JsonText, PrettyAndCompactForms) {
    OrderedJson value = OrderedJson::object();
    value["z"] = 1;
    value["a"] = OrderedJson::array();
    value["m"] = OrderedJson::object();
    // A brace list of two plain strings makes an array; an object would need a list of key and
    // value pairs.
    value["l"] = {"x", "y"};
    EXPECT_EQ(json_pretty(value).value(),
              "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {},\n  \"l\": [\n    \"x\",\n    \"y\"\n  ]\n}");
    EXPECT_EQ(json_compact(value).value(), R"({"z":1,"a":[],"m":{},"l":["x","y"]})");
    // Unlike OrderedJson, which keeps the order of insertion, Json sorts its keys, so `a` comes
    // out before `z`.
    Json generic = Json::parse(R"({"z":1,"a":2})");
    EXPECT_EQ(json_compact(generic).value(), R"({"a":2,"z":1})");
}

TEST(JsonText, InvalidTextCannotBeWritten) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8. The value accepts them, and the failure
    // comes only when it is written.
    Json bad = std::string("\xff\xfe");
    auto text = json_compact(bad);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, ErrorKind::Internal);
    EXPECT_TRUE(app_error_message(text.error()).starts_with("malformed data: "));
}

TEST(WithoutQuotedInput, LeavesOutWhatTheInputSaid) {
    struct Case {
        const char* label;
        std::string description;
        const char* expected;
    };
    // A quoted part goes together with the space before it. In `"a\"b\\"` the escaped quote does
    // not end the string, while the quote after the escaped backslash does. An unclosed quote
    // drops the rest of the message, and names in backticks stay, since they are field names and
    // not input.
    const Case cases[] = {
        {"a string value", R"(invalid type: string "tok", expected u64)", "invalid type: string, expected u64"},
        {"escaped quotes inside", R"(invalid type: string "a\"b\\", expected u64)", "invalid type: string, expected u64"},
        {"the parser's echo", R"(syntax error while parsing value - invalid string: missing closing quote; last read: '"tok')",
         "syntax error while parsing value - invalid string: missing closing quote"},
        {"a quote left open", R"(invalid type: string "tok)", "invalid type: string"},
        {"nothing quoted", "missing field `access_token`", "missing field `access_token`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(without_quoted_input(c.description), c.expected);
    }
}

}  // namespace
}  // namespace vorn
