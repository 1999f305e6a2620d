/*
 * Tests the small building blocks of the API client: header lookup, building request paths from
 * untrusted values, and the simulated service with its delays and answers. The answers are
 * compared as exact JSON text, so key order and omitted fields are part of what is checked.
 */
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/api_types.h"

namespace vorn {
namespace {

// Names must match in full, and the first of two equal names wins. Bytes outside ASCII are
// compared as they are, so the two accented letters differ.
TEST(FindHeader, IgnoresAsciiCaseAndTakesTheFirst) {
    HttpHeaders headers = {{"content-type", "x"}, {"retry-after", "30"}, {"retry-after", "40"}, {"é", "1"}};
    EXPECT_EQ(find_header(headers, "Retry-After"), "30");
    EXPECT_EQ(find_header(headers, "retry-afte"), std::nullopt);
    EXPECT_EQ(find_header(headers, "É"), std::nullopt);  // only ASCII letters fold
    EXPECT_EQ(find_header(headers, "é"), "1");
}

// A value is always taken as raw text: "%2F" becomes "%252F" and is not mistaken for an encoded
// slash. Dots are left alone, and "../me" is harmless once its slash is encoded.
TEST(ServicePath, EachValueBecomesOneEncodedSegment) {
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"}, {"100%", "100%25"}, {"é", "%C3%A9"},
        {"?#", "%3F%23"},             {"...", "..."},   {".a", ".a"},       {"%2F", "%252F"},
        {"a/b c", "a%2Fb%20c"},       {"/", "%2F"},     {"../me", "..%2Fme"}, {"a\\b", "a%5Cb"},
        {"..\\", "..%5C"},            {"trailing/", "trailing%2F"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(service_path("/x/{}/y", {in}), "/x/" + out + "/y") << in;
    EXPECT_EQ(service_path("/a/{}/{}", {"1", "accept"}), "/a/1/accept");
    EXPECT_EQ(service_path("/plain", {}), "/plain");
}

// Encoding cannot rescue these: an empty value leaves no segment, and URL parsers resolve "." and
// ".." even when their dots are percent-encoded.
TEST(ServicePath, RefusesValuesThatWouldNotStayOneSegment) {
    for (const std::string bad : {"", ".", ".."}) {
        auto path = service_path("/me/friends/{}", {bad});
        ASSERT_FALSE(path) << bad;
        EXPECT_EQ(path.error().kind, ErrorKind::Invalid) << bad;
        EXPECT_EQ(app_error_message(path.error()), "Not a valid id: \"" + bad + "\"") << bad;
    }
    // Every value is checked, not only the first.
    EXPECT_FALSE(service_path("/a/{}/{}", {"1", ".."}));
    // A pattern and values that do not match are the caller's fault, not the user's.
    EXPECT_EQ(service_path("/a/{}/{}", {"1"}).error().kind, ErrorKind::Internal);
    // Too many values are refused just like too few, so none is silently dropped.
    EXPECT_EQ(service_path("/a/{}", {"1", "2"}).error().kind, ErrorKind::Internal);
}

// The prefix counts from the start of the path, so "/me/cosmetics" gets the short delay of "/me"
// and not the 320 ms of "/cosmetics". A query does not disturb the match.
TEST(MockExchange, DelaysByPathPrefix) {
    using std::chrono::milliseconds;
    const std::pair<const char*, milliseconds> cases[] = {
        {"/mods?q=zoom", milliseconds(320)},  {"/newsletter", milliseconds(320)}, {"/cosmetics", milliseconds(320)},
        {"/auth/login", milliseconds(450)},    {"/auth/register", milliseconds(450)},
        {"/auth/refresh", milliseconds(140)}, {"/me", milliseconds(140)},         {"/me/cosmetics", milliseconds(140)},
    };
    for (const auto& [path, delay] : cases) EXPECT_EQ(mock_delay_for(path), delay) << path;
}

TEST(MockExchange, ProblemAnswers) {
    // The wait appears as a header and not in the body. As no detail was given, the body has no
    // such key at all.
    MockError limited = MockError::of(429, "rate_limited");
    limited.retry_after = 30;
    auto a = mock_problem_answer(limited);
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.headers, (HttpHeaders{{"content-type", "application/problem+json"}, {"retry-after", "30"}}));
    EXPECT_EQ(a.body, R"({"code":"rate_limited","status":429,"title":"Too many requests","type":"about:blank"})");

    // A 401 also names the authentication scheme in a header.
    auto unauthorized = mock_problem_answer(MockError::of(401, "invalid_token", "Token expired"));
    EXPECT_EQ(unauthorized.headers,
              (HttpHeaders{{"content-type", "application/problem+json"}, {"www-authenticate", "Bearer"}}));
    EXPECT_EQ(unauthorized.body,
              R"({"code":"invalid_token","detail":"Token expired","status":401,"title":"Unauthorized","type":"about:blank"})");

    // Statuses without a title of their own borrow the one for a server error.
    for (std::uint16_t status : {418, 402}) {
        auto body = mock_problem_answer(MockError::of(status, "x")).body;
        EXPECT_NE(body.find(R"("title":"Internal server error")"), std::string::npos) << status;
    }

    MockError conflict = MockError::of(409, "revision_conflict");
    // Extra members are merged over the standard ones: "title" replaces the usual text, while
    // "current_rev" is added and sorted in among the other keys.
    conflict.extra = {{"current_rev", 7}, {"title", "Replaced"}};
    EXPECT_EQ(mock_problem_answer(conflict).body,
              R"({"code":"revision_conflict","current_rev":7,"status":409,"title":"Replaced","type":"about:blank"})");
}

// JSON replies come out with sorted keys whatever order they were given in. A raw reply defaults
// to 200 and carries just the headers passed to it, and a reply without content has an empty body.
TEST(MockExchange, ReplyForms) {
    auto json = mock_reply_answer(MockReply::json({{"b", 1}, {"a", 2}}, 201));
    EXPECT_EQ(json.status, 201);
    EXPECT_EQ(json.body, R"({"a":2,"b":1})");
    auto raw = mock_reply_answer(MockReply::raw("bytes", {{"content-type", "image/png"}}));
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.headers.size(), 1u);
    auto none = mock_reply_answer(MockReply::no_content());
    EXPECT_EQ(none.status, 204);
    EXPECT_TRUE(none.body.empty());
}

}  // namespace
}  // namespace vorn
