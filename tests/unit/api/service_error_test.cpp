/*
 * Turns HTTP status, headers, body text and a bearer flag into an error and compares its kind,
 * code, message and wait. The main table sends one row at a time through map_service_error, a
 * second test covers the Retry-After header on a 429, and the last calls read_problem directly on
 * a problem body. The tests share no state, so a row can be added or moved without touching the
 * others.
 */
#include <gtest/gtest.h>

#include "api/service_error.h"

namespace vorn {
namespace {

// One row holds the four arguments of map_service_error, then the error expected from them. Rows
// with a kind other than Api leave code and message empty, because the loop does not compare them.
struct Case {
    const char* label;
    std::uint16_t status;
    HttpHeaders headers;
    std::string body;
    // Decides between two readings of the same 401: with an empty body, true gives Unauthorized
    // and false gives an Api error saying "Wrong email or password". The code invalid_credentials
    // stays an Api error even with true.
    bool bearer;
    ErrorKind kind;
    std::string code;
    std::string message;
    std::optional<std::uint64_t> retry_after = std::nullopt;
};

// A body that breaks one rule is dropped whole, not used in part. A null code, a repeated detail,
// a status of 70000 or text after the object loses the detail too, so the message comes from the
// HTTP status: a 400 then says "Request failed (400)".
TEST(MapServiceError, Table) {
    const HttpHeaders none;
    // The rows fix which text wins. A known code such as email_taken beats the detail; an unknown
    // code uses the detail, and with only a title falls back to the text of the status. The title
    // counts when no code is given. An empty detail still blocks the message member, while a null
    // one lets it through. A current_rev is added to a conflict only if it is an integer within
    // signed 64 bits, so -3 is shown and 1.5 is not.
    const Case cases[] = {
        {"401 empty body with token", 401, none, "", true, ErrorKind::Unauthorized, "", ""},
        {"401 empty body without token", 401, none, "", false, ErrorKind::Api, "", "Wrong email or password"},
        {"401 wrong password with token stays api", 401, none, R"({"code":"invalid_credentials"})", true,
         ErrorKind::Api, "invalid_credentials", "Wrong email or password"},
        {"401 error member invalid_token with token", 401, none, R"({"error":"invalid_token"})", true,
         ErrorKind::Unauthorized, "", ""},
        {"401 invalid_token without token", 401, none, R"({"error":"invalid_token"})", false, ErrorKind::Api,
         "invalid_token", "Your session has expired - please sign in again"},
        {"403 two factor", 403, none, R"({"code":"two_factor_required"})", false, ErrorKind::TwoFactorRequired, "", ""},
        {"unknown code with detail", 422, none, R"({"code":"weird","detail":"Something specific"})", false,
         ErrorKind::Api, "weird", "Something specific"},
        {"unknown code ignores title", 409, none, R"({"code":"weird","title":"Conflict"})", false, ErrorKind::Api,
         "weird", "That already exists"},
        {"title without code", 400, none, R"({"title":"Bad request"})", false, ErrorKind::Api, "", "Bad request"},
        {"empty detail keeps message out", 400, none, R"({"title":"Bad request","detail":"","message":"m"})", false,
         ErrorKind::Api, "", "Bad request"},
        {"message member when detail is null", 400, none, R"({"detail":null,"message":"from message"})", false,
         ErrorKind::Api, "", "from message"},
        {"html 502", 502, none, "<html>bad gateway</html>", false, ErrorKind::Api, "",
         "The Vorn servers had a problem - try again shortly"},
        {"html 400", 400, none, "<html>oops</html>", false, ErrorKind::Api, "", "Request failed (400)"},
        {"null code makes the body empty", 500, none, R"({"code":null,"detail":"x"})", false, ErrorKind::Api, "",
         "The Vorn servers had a problem - try again shortly"},
        {"repeated detail makes the body empty", 400, none, R"({"detail":"a","detail":"b"})", false, ErrorKind::Api,
         "", "Request failed (400)"},
        {"status out of range makes the body empty", 400, none, R"({"status":70000,"detail":"d"})", false,
         ErrorKind::Api, "", "Request failed (400)"},
        {"trailing data makes the body empty", 400, none, R"({"detail":"d"} x)", false, ErrorKind::Api, "",
         "Request failed (400)"},
        {"503 internal", 503, none, R"({"code":"internal"})", false, ErrorKind::Api, "internal",
         "The Vorn servers had a problem - try again shortly"},
        {"418 no body", 418, none, "", false, ErrorKind::Api, "", "Request failed (418)"},
        {"402 no body", 402, none, "", false, ErrorKind::Api, "", "Request failed (402)"},
        {"404 no body", 404, none, "", false, ErrorKind::Api, "", "Not found"},
        {"403 no body", 403, none, "", false, ErrorKind::Api, "", "You don't have permission to do that"},
        {"known code wins over detail", 400, none, R"({"code":"email_taken","detail":"dup"})", false, ErrorKind::Api,
         "email_taken", "That email address is already in use"},
        {"rate_limited code without 429", 400, none, R"({"code":"rate_limited"})", false, ErrorKind::Api,
         "rate_limited", "Too many attempts - try again in a moment"},
        {"revision conflict with current_rev", 409, none, R"({"code":"revision_conflict","current_rev":12})", false,
         ErrorKind::Api, "revision_conflict", "Changed on another device (current revision 12)"},
        {"revision conflict negative rev", 409, none, R"({"code":"revision_conflict","current_rev":-3})", false,
         ErrorKind::Api, "revision_conflict", "Changed on another device (current revision -3)"},
        {"revision conflict fractional rev", 409, none, R"({"code":"revision_conflict","current_rev":1.5})", false,
         ErrorKind::Api, "revision_conflict", "Changed on another device"},
        {"revision conflict text rev", 409, none, R"({"code":"revision_conflict","current_rev":"12"})", false,
         ErrorKind::Api, "revision_conflict", "Changed on another device"},
        {"revision conflict rev beyond i64", 409, none,
         R"({"code":"revision_conflict","current_rev":9223372036854775808})", false, ErrorKind::Api,
         "revision_conflict", "Changed on another device"},
    };
    for (const auto& c : cases) {
        auto e = map_service_error(c.status, c.headers, c.body, c.bearer);
        // All rows share these assertions, so the label is what tells which row failed.
        EXPECT_EQ(e.kind, c.kind) << c.label;
        if (c.kind == ErrorKind::Api) {
            EXPECT_EQ(e.status, c.status) << c.label;
            EXPECT_EQ(e.code, c.code) << c.label;
            EXPECT_EQ(e.detail, c.message) << c.label;
        }
    }
}

// Accepted is a whole number up to the unsigned 64-bit maximum, with spaces around it and one
// leading plus allowed. 18446744073709551615 reads, one more does not, and neither does a date. A
// value of 0 is kept as 0, distinct from no wait at all.
TEST(MapServiceError, RetryAfterForms) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {" 30 ", 30},
        {"+7", 7},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"++7", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // The status 429 alone makes the error RateLimited: the code here is an unknown one. In
        // the table above, the code rate_limited with status 400 stays an Api error.
        auto e = map_service_error(429, {{"Retry-After", value}}, R"({"code":"anything"})", true);
        EXPECT_EQ(e.kind, ErrorKind::RateLimited) << value;
        EXPECT_EQ(e.retry_after, expected) << value;
    }
    auto no_header = map_service_error(429, {}, R"({"code":"rate_limited"})", false);
    EXPECT_EQ(no_header.kind, ErrorKind::RateLimited);
    EXPECT_EQ(no_header.retry_after, std::nullopt);
}

TEST(ReadProblem, KeepsOtherMembers) {
    auto p = read_problem(R"({"type":"about:blank","title":"Conflict","status":409,"code":"c","current_rev":7})");
    EXPECT_EQ(p.title, "Conflict");
    EXPECT_EQ(p.status, 409);
    EXPECT_EQ(p.code, "c");
    // Comparing the whole dump proves that type, title, status and code were taken out and did not
    // stay among the other members.
    EXPECT_EQ(p.others.dump(), R"({"current_rev":7})");
}

}  // namespace
}  // namespace vorn
