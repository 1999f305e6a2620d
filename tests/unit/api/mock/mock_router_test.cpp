/*
 * Checks how a call travels through the mock backend: the path and method pick a route first, then
 * the token is judged, and only then does the route touch the state. Calls go through a shared
 * helper that takes a state, so a test can look at the state afterwards. The later tests cover
 * helpers used along the way: the password check against the state, picture detection from leading
 * bytes, and lookup and removal of JSON records by id.
 */
#include "api/mock/mock_router.h"

#include <gtest/gtest.h>

#include "unit/api/mock/mock_test_calls.h"

namespace vorn {
namespace {

using mock_test::body_of;
using mock_test::call;
using mock_test::fresh_state;
using mock_test::kNoToken;
using mock_test::kToken;
using mock_test::outcome;

// The order of the checks shows in which error wins. "/nowhere" with a bad token is 404, not 401,
// because no route was found whose token rule could apply. A known path with the wrong method
// gives the same 404, so there is no separate answer for a method that is not allowed.
TEST(MockRouter, MatchesPathsAndMethodsBeforeAnyTokenCheck) {
    struct Case {
        const char* label;
        HttpMethod method;
        const char* path;
        std::optional<std::string> bearer;
        const char* expected;
    };
    const Case cases[] = {
        {"a known route", HttpMethod::Get, "/me", kToken, "200"},
        {"a trailing slash reaches the route", HttpMethod::Get, "/me/", kToken, "200"},
        {"a query reaches the route", HttpMethod::Get, "/me?x=1", kToken, "200"},
        {"an inner empty segment is another path", HttpMethod::Delete, "/me//avatar", kToken, "404 not_found"},
        {"a known path with another method", HttpMethod::Get, "/auth/login", kToken, "404 not_found"},
        {"HEAD is never routed", HttpMethod::Head, "/me", kToken, "404 not_found"},
        {"an unknown path without a token", HttpMethod::Get, "/nowhere", kNoToken, "404 not_found"},
        {"an unknown path with a bad token", HttpMethod::Get, "/nowhere", "bad", "404 not_found"},
        {"segments compare case-sensitively", HttpMethod::Get, "/ME", kToken, "404 not_found"},
        {"the root", HttpMethod::Get, "/", kToken, "404 not_found"},
        {"the game hand-off is not imitated", HttpMethod::Post, "/auth/game-handoff", kToken, "404 not_found"},
        {"a wildcard needs its segment", HttpMethod::Delete, "/auth/sessions/", kToken, "404 not_found"},
        {"a wildcard takes exactly one segment", HttpMethod::Delete, "/auth/sessions/s_1/x", kToken, "404 not_found"},
        {"no token on a route that needs one", HttpMethod::Get, "/me", kNoToken, "401 missing_token"},
        {"a token without the prefix", HttpMethod::Get, "/me", "mock-acces", "401 invalid_token"},
        {"an empty token", HttpMethod::Get, "/me", "", "401 invalid_token"},
        {"the bare prefix is a token", HttpMethod::Get, "/me", "mock-access-", "200"},
        {"a public route needs no token", HttpMethod::Post, "/auth/password/forgot", kNoToken, "202"},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps one route's changes out of the next case.
        MockState state = fresh_state();
        const MockResult result = call(state, c.method, c.path, nullptr, c.bearer);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        // Reading the error is only allowed when the result holds one, so successful cases skip
        // this.
        if (!result) {
            EXPECT_FALSE(result.error().detail) << c.label << ": frame errors carry no detail";
        }
    }
}

// The status alone would not prove that the route was skipped, so the test sends a change that a
// valid token could have made and then checks that the name is still the fixture's.
TEST(MockRouter, ARefusedTokenRunsNothingOfTheRoute) {
    MockState state = fresh_state();
    const MockResult result =
        call(state, HttpMethod::Patch, "/me", Json{{"display_name", "Changed"}}, std::string("mock-refresh-1"));
    EXPECT_EQ(outcome(result), "401 invalid_token");
    EXPECT_EQ(state.me["display_name"], "Alexis");
}

TEST(MockRouter, FindsTheRouteThatAnswers) {
    const ApiBody body = ApiBody::none();
    const HttpHeaders headers;
    // The pattern has no leading slash because it is matched against segments.
    // "/auth/sessions/s_9" gives auth, sessions and s_9, and the star takes the last one whatever
    // its text. No token is passed, yet the route is found: finding it and checking the token are
    // separate steps.
    const MockRoute* route =
        mock_find_route(mock_request_view(HttpMethod::Delete, "/auth/sessions/s_9", body, headers, std::nullopt));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->pattern, "auth/sessions/*");
    EXPECT_TRUE(route->needs_auth);
    // The same path with a method the route does not serve finds no route at all, which the router
    // turns into 404.
    EXPECT_EQ(mock_find_route(mock_request_view(HttpMethod::Put, "/auth/sessions/s_9", body, headers, std::nullopt)),
              nullptr);
}

// While no password is stored, any text passes except the empty one and "wrong", which gives
// callers a fixed way to provoke a failure. Once one is stored, the given text has to equal it
// byte for byte, without trimming.
TEST(MockCheckPassword, ComparesWithTheLastSignIn) {
    struct Case {
        const char* label;
        const char* stored;
        Json body;
        bool passes;
    };
    const Case cases[] = {
        {"anything passes before a sign-in", "", {{"password", "whatever"}}, true},
        {"the empty password never passes", "", {{"password", ""}}, false},
        {"a missing password never passes", "", Json::object(), false},
        {"wrong never passes", "", {{"password", "wrong"}}, false},
        {"the stored password passes", "hunter22", {{"password", "hunter22"}}, true},
        {"another password fails once one is stored", "hunter22", {{"password", "hunter23"}}, false},
        {"the comparison is exact", "hunter22", {{"password", " hunter22"}}, false},
    };
    const HttpHeaders headers;
    for (const auto& c : cases) {
        // A default state is enough here, since the cases vary only the stored password and the
        // body.
        MockState state;
        state.password = c.stored;
        const ApiBody body = ApiBody::json(c.body);
        const auto checked = check_password(state, mock_request_view(HttpMethod::Post, "/x", body, headers, kToken));
        EXPECT_EQ(checked.has_value(), c.passes) << c.label;
        // Each refusal has the same status and code, so a missing password looks no different from
        // a wrong one.
        if (!checked) {
            EXPECT_EQ(checked.error().status, 401) << c.label;
            EXPECT_EQ(checked.error().code, "invalid_credentials") << c.label;
        }
    }
}

// Only the bytes decide the type, and too few of them give no type at all. SVG is text without
// such a signature, so it is not recognised.
TEST(MockSniffImageType, KnowsFourPictureFormatsByTheirFirstBytes) {
    using namespace std::string_literals;
    struct Case {
        const char* label;
        // A std::string built with the s suffix keeps its length. A plain char pointer would end
        // at the first zero byte and cut the RIFF cases down to four bytes.
        std::string bytes;
        std::optional<std::string_view> expected;
    };
    // The WebP case has 4 bytes of RIFF, 4 of size, 4 of WEBP and one more, which makes 13. With
    // exactly 12 the header is complete but nothing follows it, and that is refused.
    const Case cases[] = {
        {"PNG", "\x89PNG\r\n\x1a\n"s, "image/png"},
        {"PNG cut short", "\x89PNG\r\n\x1a"s, std::nullopt},
        {"JPEG", "\xFF\xD8\xFF"s, "image/jpeg"},
        {"WebP of 13 bytes", "RIFF\0\0\0\0WEBPV"s, "image/webp"},
        {"WebP header of only 12 bytes", "RIFF\0\0\0\0WEBP"s, std::nullopt},
        {"RIFF of another kind", "RIFF\0\0\0\0WAVEfmt"s, std::nullopt},
        {"GIF87a", "GIF87a"s, "image/gif"},
        {"GIF89a", "GIF89a..."s, "image/gif"},
        {"GIF of another version", "GIF90a"s, std::nullopt},
        {"SVG text", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, std::nullopt},
        {"nothing", ""s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_image_type(c.bytes), c.expected) << c.label;
}

TEST(MockRouteHelpers, FindAndRemoveRecordsById) {
    // The list mixes a repeated id, a record without an id and one whose id is a number, so that
    // removal has to cope with all three.
    std::vector<Json> records = Json::parse(R"([{"id": "a"}, {"id": "b", "n": 1}, {"n": 2}, {"id": 7},
                                                {"id": "b", "n": 3}, {"id": "c"}])");
    // The return value is the number of records removed, which lets a caller see whether anything
    // matched. The remaining records keep their order.
    EXPECT_EQ(remove_by_id(records, "b"), 2u) << "every record with the id goes";
    EXPECT_EQ(Json(records), Json::parse(R"([{"id": "a"}, {"n": 2}, {"id": 7}, {"id": "c"}])"));
    EXPECT_EQ(remove_by_id(records, "7"), 0u) << "an id that is no text never matches";
    // A record without an id must not be treated as having an empty one, or this call would delete
    // it.
    EXPECT_EQ(remove_by_id(records, ""), 0u) << "a missing id never matches";

    const Json list = Json::parse(R"([{"id": "x", "kind": "hat"}, {"id": "y"}, {"id": "x", "kind": "cape"}])");
    ASSERT_NE(find_by_id(list, "x"), nullptr);
    // The result has three states: a text, an empty text when the record has no kind, and nullopt
    // when there is no record. Callers need the last two apart to tell an incomplete record from
    // an unknown id.
    EXPECT_EQ(kind_text_of(find_by_id(list, "x")), "hat") << "the first match";
    EXPECT_EQ(kind_text_of(find_by_id(list, "y")), "") << "a record without kind";
    EXPECT_EQ(kind_text_of(find_by_id(list, "z")), std::nullopt) << "no record";
    // The object has the wanted id itself, but only the elements of an array are searched.
    EXPECT_EQ(find_by_id(Json::parse(R"({"id": "x"})"), "x"), nullptr) << "no list";

    EXPECT_TRUE(has_text({"a", "b"}, "b"));
    EXPECT_FALSE(has_text({"a", "b"}, "B"));
    EXPECT_TRUE(is_name_text("Alexis_01"));
    EXPECT_FALSE(is_name_text("Alexis 01"));
    // Only ASCII counts as a name character here, so a letter with an umlaut is refused just like
    // a blank.
    EXPECT_FALSE(is_name_text("Äpfel"));
    EXPECT_TRUE(has_at_sign("a@b"));
    EXPECT_FALSE(has_at_sign("ab"));
}

}  // namespace
}  // namespace vorn
