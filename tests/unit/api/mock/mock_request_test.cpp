/*
 * Checks how a raw call is turned into the request view that routes work on, and the text rules
 * applied to the values read from it. A method, path, body, headers and optional token go into one
 * function; out come the path, query, segments and two token flags, and small readers then take
 * fields from the body. The tests are tables or short lists of input and expected result and need
 * no mock state. The text rules cover trimming, lowercasing, counting and comparing, with bytes
 * that are not valid UTF-8 as the edge case in the first three.
 */
#include "api/mock/mock_request.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The path text keeps its slashes as given, while the segments are taken after the outer slashes
// are dropped. For "//me//" the path stays "//me//" and the segments are just "me". The root
// leaves nothing between its slashes, and that still counts as one empty segment, so the segment
// list is not empty there.
TEST(MockRequestView, SplitsPathQueryAndSegments) {
    struct Case {
        const char* label;
        const char* path;
        const char* path_text;
        const char* query;
        std::vector<std::string_view> segments;
    };
    // In "/news?limit=12?x" the second question mark belongs to the query, giving "limit=12?x". An
    // encoded slash such as %2F must not split a segment, which is why the segments are left
    // undecoded.
    const Case cases[] = {
        {"a plain path", "/me/consents", "/me/consents", "", {"me", "consents"}},
        {"a trailing slash is dropped", "/me/", "/me/", "", {"me"}},
        {"every leading and trailing slash goes", "//me//", "//me//", "", {"me"}},
        {"an inner empty segment is kept", "/me//avatar", "/me//avatar", "", {"me", "", "avatar"}},
        {"the root is one empty segment", "/", "/", "", {""}},
        {"the query is cut at the first question mark", "/news?limit=12?x", "/news", "limit=12?x", {"news"}},
        {"an empty query", "/news?", "/news", "", {"news"}},
        {"segments stay percent-encoded", "/auth/sessions/a%2Fb", "/auth/sessions/a%2Fb", "",
         {"auth", "sessions", "a%2Fb"}},
    };
    const ApiBody body = ApiBody::none();
    const HttpHeaders headers;
    for (const auto& c : cases) {
        const MockRequest request = mock_request_view(HttpMethod::Get, c.path, body, headers, std::nullopt);
        EXPECT_EQ(request.path, c.path_text) << c.label;
        EXPECT_EQ(request.query, c.query) << c.label;
        EXPECT_EQ(request.segments, c.segments) << c.label;
    }
}

// A field that is missing or has the wrong type reads as empty text or as false, not as an error.
// Callers therefore cannot tell a missing text from an empty one and have to refuse both alike.
TEST(MockRequestView, ReadsFieldsOnlyFromAJsonObjectBody) {
    const HttpHeaders headers;
    const ApiBody object = ApiBody::json(Json::parse(R"({"email": "a@b", "restore": true, "n": 1, "t": "true"})"));
    const MockRequest request = mock_request_view(HttpMethod::Post, "/x", object, headers, std::nullopt);
    EXPECT_EQ(body_text(request, "email"), "a@b");
    EXPECT_EQ(body_text(request, "n"), "") << "a number is no text";
    EXPECT_TRUE(body_true(request, "restore"));
    EXPECT_FALSE(body_true(request, "t")) << "the text true is not true";
    EXPECT_FALSE(body_true(request, "n"));

    // These bytes would parse as an object with an email, but the body was built as raw, and that
    // alone decides that no field is found.
    const ApiBody bytes = ApiBody::raw(R"({"email": "a@b"})");
    const MockRequest raw = mock_request_view(HttpMethod::Post, "/x", bytes, headers, std::nullopt);
    EXPECT_EQ(body_text(raw, "email"), "") << "raw bytes are never read as JSON";
    // The list holds an object with the field, yet fields are looked up only at the top level of
    // an object.
    const ApiBody list = ApiBody::json(Json::parse(R"([{"email": "a@b"}])"));
    EXPECT_EQ(body_text(mock_request_view(HttpMethod::Post, "/x", list, headers, std::nullopt), "email"), "");
}

// Two flags are kept apart so that a missing token and a refused one can be answered differently;
// the router tests expect 401 missing_token for the first and 401 invalid_token for the second.
// Only the prefix is compared, so no list of issued tokens is consulted.
TEST(MockRequestView, AcceptsAnyTokenWithTheAccessPrefix) {
    struct Case {
        const char* label;
        // The optional tells "no token" from an empty token: the empty one sets has_bearer but not
        // authorised.
        std::optional<std::string> bearer;
        bool has_bearer;
        bool authorised;
    };
    const Case cases[] = {
        {"an issued token", "mock-access-1", true, true},
        {"the bare prefix", "mock-access-", true, true},
        {"a token never issued", "mock-access-anything", true, true},
        {"a cut prefix", "mock-acces", true, false},
        {"another letter case", "Mock-access-1", true, false},
        {"a refresh token", "mock-refresh-1", true, false},
        {"an empty token is still a token", "", true, false},
        {"no token", std::nullopt, false, false},
    };
    const ApiBody body = ApiBody::none();
    const HttpHeaders headers;
    for (const auto& c : cases) {
        const MockRequest request = mock_request_view(HttpMethod::Get, "/me", body, headers, c.bearer);
        EXPECT_EQ(request.has_bearer, c.has_bearer) << c.label;
        EXPECT_EQ(request.authorised, c.authorised) << c.label;
    }
}

TEST(MockTextRules, TrimUnicodeWhiteSpace) {
    struct Case {
        const char* label;
        std::string_view text;
        std::string_view expected;
    };
    // In " \xFF a \xC3" the first blank goes and trimming stops at \xFF. At the end \xC3 starts a
    // sequence that never finishes, so it stops trimming there and the blank before it stays.
    const Case cases[] = {
        {"ASCII blanks and controls", " \t\r\n\v\fa b\n", "a b"},
        {"no-break and ideographic spaces", "\u00A0\u3000a\u2003", "a"},
        {"next line and line separator", "\u0085a\u2028", "a"},
        {"a zero-width space is no white space", "\u200Ba\u200B", "\u200Ba\u200B"},
        {"only white space", " \u00A0 ", ""},
        {"invalid bytes stop trimming", " \xFF a \xC3", "\xFF a \xC3"},
        {"a lone continuation byte at the end", "a \x80", "a \x80"},
        {"the empty text", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.text), c.expected) << c.label;
}

TEST(MockTextRules, LowercaseCountAndCompare) {
    EXPECT_EQ(lowercase_unicode("RateLimit@Example.COM"), "ratelimit@example.com");
    EXPECT_EQ(lowercase_unicode("ÄÖÜ@ÉCOLE.FR"), "äöü@école.fr");
    // The bad byte is replaced, not dropped, and the letter before it is still lowercased.
    EXPECT_EQ(lowercase_unicode("A\xFF"), "a\uFFFD") << "bytes that are no UTF-8 become the replacement character";

    EXPECT_EQ(count_characters("password12"), 10u);
    // Each of these letters takes two bytes in UTF-8, so twelve bytes must count as six.
    EXPECT_EQ(count_characters("ääääää"), 6u) << "characters, not bytes";
    // Each invalid byte counts as one character: the letter plus two bytes gives 3.
    EXPECT_EQ(count_characters("a\xFF\xFE"), 3u);
    EXPECT_EQ(count_characters(""), 0u);

    EXPECT_TRUE(equals_ignore_ascii_case("TAKEN_name", "taken_name"));
    EXPECT_FALSE(equals_ignore_ascii_case("Ä", "ä")) << "only ASCII letters fold";
    // A shared beginning is not enough; the lengths have to agree too.
    EXPECT_FALSE(equals_ignore_ascii_case("taken", "taken_name"));
}

}  // namespace
}  // namespace vorn
