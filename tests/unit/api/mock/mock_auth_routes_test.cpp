/*
 * Runs the mock API through sign-in, refresh, registration, address verification, password reset,
 * two-factor setup and the session list. The mock has no real accounts to look up: certain words
 * in the address, the password "wrong" and the length of codes and tokens decide the answer. What
 * carries over between requests lives in MockState, such as the session counter, the last
 * password, a pending registration and the two-factor flags. The longer tests therefore reuse one
 * state and depend on the order of their calls, while table rows each start from a fresh one.
 */
#include "api/mock/mock_auth_routes.h"

#include <gtest/gtest.h>

#include "unit/api/mock/mock_test_calls.h"
#include "fsutil/time.h"

namespace vorn {
namespace {

using mock_test::body_of;
using mock_test::call;
using mock_test::fresh_state;
using mock_test::kNoToken;
using mock_test::outcome;

Json login_body(std::string email, std::string password = "hunter22") {
    return {{"email", std::move(email)}, {"password", std::move(password)}};
}

// Takes the body by value, so the caller's copy stays as it is and calls can be nested to spoil
// two fields at once. An existing key is overwritten and a new one is added.
Json with(Json body, std::string_view key, Json value) {
    body[std::string(key)] = std::move(value);
    return body;
}

TEST(MockLogin, AnswersTheMagicInputsInOrder) {
    struct Case {
        const char* label;
        Json body;
        const char* expected;
    };
    const Case cases[] = {
        {"an ordinary sign-in", login_body("alexis@example.com"), "200"},
        {"rate limit, matched after lower-casing", login_body("RATELIMIT@example.com"), "429 rate_limited"},
        {"rate limit comes before the password", login_body("ratelimit@example.com", "wrong"), "429 rate_limited"},
        {"the password wrong", login_body("alexis@example.com", "wrong"), "401 invalid_credentials"},
        {"wrong beats the later magic", login_body("deleted.unverified@example.com", "wrong"),
         "401 invalid_credentials"},
        {"an address without @", login_body("alexis.example.com"), "401 invalid_credentials"},
        {"no address at all", Json{{"password", "hunter22"}}, "401 invalid_credentials"},
        {"2fa without a code", login_body("2fa@example.com"), "401 two_factor_required"},
        {"2fa with a blank code", with(login_body("2fa@example.com"), "two_factor_code", "   "),
         "401 two_factor_required"},
        {"2fa with five digits", with(login_body("2fa@example.com"), "two_factor_code", "12345"),
         "401 invalid_two_factor"},
        {"2fa with five digits in blanks", with(login_body("2fa@example.com"), "two_factor_code", " 12345 "),
         "401 invalid_two_factor"},
        {"2fa with six digits", with(login_body("2fa@example.com"), "two_factor_code", "123456"), "200"},
        {"2fa comes before deletion", login_body("2fa.deleted@example.com"), "401 two_factor_required"},
        {"an account pending deletion", login_body("deleted@example.com"), "403 account_pending_deletion"},
        {"...restored", with(login_body("deleted@example.com"), "restore", true), "200"},
        {"...restore must be the boolean true", with(login_body("deleted@example.com"), "restore", "true"),
         "403 account_pending_deletion"},
        {"an unverified address", login_body("Unverified@example.com"), "403 email_not_verified"},
        {"the password is not checked against anything", login_body("alexis@example.com", ""), "200"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const MockResult result = call(state, HttpMethod::Post, "/auth/login", c.body, kNoToken);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        if (!result) {
            // The counter rises with each session issued and numbers its tokens, so zero proves
            // that none was made.
            EXPECT_EQ(state.counter, 0u) << c.label << ": a refusal issues no session";
            EXPECT_EQ(state.me["email"], "alexis@example.com") << c.label;
        }
    }
}

TEST(MockLogin, RateLimitAsksToRetryIn30Seconds) {
    MockState state = fresh_state();
    // Blanks and capitals must not hide the magic word. This refusal carries a waiting time but no
    // detail, so callers cannot count on a detail being set.
    const MockResult result = call(state, HttpMethod::Post, "/auth/login", login_body(" RateLimit@x "), kNoToken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().retry_after, 30u);
    EXPECT_FALSE(result.error().detail);
}

TEST(MockLogin, IssuesASessionWithTheUserAndRemembersThePassword) {
    MockState state = fresh_state();
    const MockResult result =
        call(state, HttpMethod::Post, "/auth/login", login_body("  Älex@Example.COM ", " pass word "), kNoToken);
    ASSERT_EQ(outcome(result), "200");
    const Json answer = body_of(result);
    EXPECT_EQ(answer["session_id"], "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(answer["access_token"], "mock-access-1");
    EXPECT_EQ(answer["refresh_token"], "mock-refresh-1");
    EXPECT_EQ(answer["user"]["email"], "älex@example.com") << "trimmed and lower-cased";
    EXPECT_EQ(answer["user"]["id"], "u_7f3a9c");
    EXPECT_EQ(state.me["email"], "älex@example.com");
    EXPECT_EQ(state.password, " pass word ") << "kept as sent";
    EXPECT_EQ(state.sessions.size(), 3u) << "signing in lists no new session";

    const Json second = body_of(call(state, HttpMethod::Post, "/auth/login", login_body("a@b", "x"), kNoToken));
    EXPECT_EQ(second["access_token"], "mock-access-2");
}

TEST(MockLogin, AskForACodeOnceTwoFactorIsOn) {
    MockState state = fresh_state();
    // The account flag alone must ask for the code, as the address a@b holds no magic word.
    // "abcdef" then passes: six characters are enough and need not be digits.
    state.me["two_factor_enabled"] = true;
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/login", login_body("a@b"), kNoToken)),
              "401 two_factor_required");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/login",
                           with(login_body("a@b"), "two_factor_code", "abcdef"), kNoToken)),
              "200");
}

TEST(MockLogout, ChangesNothingButNeedsAToken) {
    MockState state = fresh_state();
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/logout")), "204");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/logout", nullptr, kNoToken)), "401 missing_token");
    EXPECT_EQ(state.sessions.size(), 3u);
}

TEST(MockRefresh, AcceptsAnyRefreshTokenOfTheMock) {
    struct Case {
        const char* label;
        Json body;
        const char* expected;
    };
    // Only the start of the text matters. A fresh state has issued nothing, yet mock-refresh-1 is
    // accepted, and so is mock-refresh- with nothing after it; without the final dash it is
    // refused.
    const Case cases[] = {
        {"an issued token", {{"refresh_token", "mock-refresh-1"}}, "200"},
        {"the bare prefix", {{"refresh_token", "mock-refresh-"}}, "200"},
        {"an access token", {{"refresh_token", "mock-access-1"}}, "401 invalid_refresh_token"},
        {"a cut prefix", {{"refresh_token", "mock-refresh"}}, "401 invalid_refresh_token"},
        {"no token", Json::object(), "401 invalid_refresh_token"},
        {"a token that is no text", {{"refresh_token", 1}}, "401 invalid_refresh_token"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const MockResult result = call(state, HttpMethod::Post, "/auth/refresh", c.body, kNoToken);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        if (result) {
            EXPECT_FALSE(body_of(result).contains("user")) << c.label;
        }
        // A refresh raises the counter just as a sign-in does, although its answer leaves out the
        // user.
        EXPECT_EQ(state.counter, result ? 1u : 0u) << c.label;
    }
}

// A form that passes every check, from which the tests spoil single fields. The birth year is
// counted back from the current year, so the ages stay the same whenever the tests run. A negative
// years_ago gives a year in the future.
Json registration(int years_ago = 20) {
    return {{"email", "new@example.com"},   {"display_name", "New_Player"}, {"password", "long enough!"},
            {"accept_terms", true},         {"country", "DE"},
            {"birth_year", static_cast<int>(current_year()) - years_ago}};
}

// The first fault found decides the answer: with address and name both set to x, the address is
// reported. Lengths are measured in two ways. A name needs 3 to 16 bytes after trimming, while a
// password needs ten characters: ten times ä is 20 bytes and passes, but five times é is 10 bytes
// and is refused.
TEST(MockRegister, ChecksTheFormInOrder) {
    struct Case {
        const char* label;
        Json body;
        const char* expected;
    };
    // Age is judged by the year alone. A difference of 14 is accepted and 13 is refused, as such a
    // person may still be 12 before this year's birthday. The year must be an integer, so 2000.0
    // fails. 18'000'000'000'000'000'000 fails too: it is above the largest signed 64-bit value,
    // about 9.2e18, though an unsigned one can hold it. (1LL << 32) + 2000 is 4294969296, whose
    // low 32 bits are 2000, and passes.
    const Case cases[] = {
        {"a complete form", registration(), "202"},
        {"an address without @", with(registration(), "email", "new.example.com"), "400 invalid_email"},
        {"the address comes first", with(with(registration(), "email", "x"), "display_name", "x"),
         "400 invalid_email"},
        {"a name of two bytes", with(registration(), "display_name", "ab"), "400 invalid_display_name"},
        {"a name of 17 bytes", with(registration(), "display_name", "abcdefghijklmnopq"), "400 invalid_display_name"},
        {"a name of 16 bytes", with(registration(), "display_name", "abcdefghijklmnop"), "202"},
        {"a name is trimmed first", with(registration(), "display_name", "  abc  "), "202"},
        {"a name with a blank inside", with(registration(), "display_name", "new player"),
         "400 invalid_display_name"},
        {"a name with a letter beyond ASCII", with(registration(), "display_name", "Jürgen"),
         "400 invalid_display_name"},
        {"nine characters of password", with(registration(), "password", "123456789"), "422 password_too_short"},
        {"ten characters of twenty bytes", with(registration(), "password", "ääääääääää"), "202"},
        {"five characters of ten bytes", with(registration(), "password", "ééééé"), "422 password_too_short"},
        {"terms not accepted", with(registration(), "accept_terms", false), "422 terms_not_accepted"},
        {"terms accepted as text", with(registration(), "accept_terms", "true"), "422 terms_not_accepted"},
        {"a three-letter country", with(registration(), "country", "DEU"), "400 invalid_country"},
        {"a lower-case country", with(registration(), "country", "de"), "202"},
        {"a country in blanks", with(registration(), "country", " at "), "202"},
        {"14 years old", registration(14), "202"},
        {"13 years old", registration(13), "422 age_requirement_not_met"},
        {"born in the future", registration(-1), "422 age_requirement_not_met"},
        {"born before 1900", with(registration(), "birth_year", 1899), "422 age_requirement_not_met"},
        {"no birth year", with(registration(), "birth_year", nullptr), "422 age_requirement_not_met"},
        {"a birth year with a fraction", with(registration(), "birth_year", 2000.0), "422 age_requirement_not_met"},
        {"a birth year beyond 64 bits", with(registration(), "birth_year", 18'000'000'000'000'000'000u),
         "422 age_requirement_not_met"},
        {"only the low 32 bits of the year count", with(registration(), "birth_year", (1LL << 32) + 2000), "202"},
        {"a taken name", with(registration(), "display_name", "Taken_Name"), "409 display_name_taken"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const MockResult result = call(state, HttpMethod::Post, "/auth/register", c.body, kNoToken);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        // A registration must be pending exactly when the form was accepted.
        EXPECT_EQ(state.pending_registration.has_value(), result.has_value()) << c.label;
        EXPECT_EQ(state.me["display_name"], "Alexis") << c.label << ": the account is not touched";
    }
}

TEST(MockRegister, RefusalsCarryTheirDetail) {
    struct Case {
        const char* label;
        Json body;
        const char* detail;
    };
    const Case cases[] = {
        {"address", with(registration(), "email", "x"), "not a valid email address"},
        {"name", with(registration(), "display_name", "x"),
         "display name must be 3-16 characters of letters, digits and underscore"},
        {"password", with(registration(), "password", "short"), "at least 10 characters"},
        {"terms", with(registration(), "accept_terms", nullptr), "the terms of service must be accepted"},
        {"country", with(registration(), "country", ""), "country must be an ISO 3166-1 alpha-2 code"},
        {"age", registration(5), "you must be at least 13 to create an account"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const MockResult result = call(state, HttpMethod::Post, "/auth/register", c.body, kNoToken);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().detail, c.detail) << c.label;
    }
    MockState state = fresh_state();
    // A taken name is refused with the error code alone; its detail is empty.
    EXPECT_FALSE(call(state, HttpMethod::Post, "/auth/register", with(registration(), "display_name", "taken_name"),
                      kNoToken)
                     .error()
                     .detail);
}

TEST(MockRegister, IsOver16OnlyFrom17YearsBefore) {
    // Again only years are compared. Someone born 16 calendar years back may still be 15 and does
    // not count as over 16, while 17 years back means at least 16 on any day of the year.
    for (const auto& [years_ago, over_16] : {std::pair{17, true}, std::pair{16, false}, std::pair{14, false}}) {
        MockState state = fresh_state();
        ASSERT_EQ(outcome(call(state, HttpMethod::Post, "/auth/register",
                               with(registration(years_ago), "email", " New@Example.com "), kNoToken)),
                  "202");
        ASSERT_TRUE(state.pending_registration);
        EXPECT_EQ(state.pending_registration->over_16, over_16) << years_ago;
        EXPECT_EQ(state.pending_registration->email, "new@example.com");
        EXPECT_EQ(state.pending_registration->display_name, "New_Player");
    }
}

TEST(MockRegister, TheNewAccountExistsOnlyOnceItsAddressIsVerified) {
    MockState state = fresh_state();
    ASSERT_EQ(outcome(call(state, HttpMethod::Post, "/auth/register", registration(16), kNoToken)), "202");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/login", login_body("NEW@example.com"), kNoToken)),
              "403 email_not_verified");

    // Blanks do not count towards the length of the token: " abc " is five bytes but three after
    // trimming and is refused, while four characters are enough. The refusal keeps the
    // registration, so the next attempt can still succeed.
    const MockResult short_token =
        call(state, HttpMethod::Post, "/auth/verify-email", Json{{"token", " abc "}}, kNoToken);
    EXPECT_EQ(outcome(short_token), "400 invalid_or_expired_token");
    EXPECT_EQ(short_token.error().detail, "the link is invalid or has expired");
    EXPECT_TRUE(state.pending_registration);

    const auto before = format_utc_iso8601(unix_now());
    const MockResult verified = call(state, HttpMethod::Post, "/auth/verify-email", Json{{"token", "abcd"}}, kNoToken);
    ASSERT_EQ(outcome(verified), "200");
    EXPECT_EQ(body_of(verified), Json::parse(R"({"status": "verified"})"));
    EXPECT_FALSE(state.pending_registration);

    // Verification replaces the account that /me answers, including its id, which was u_7f3a9c
    // before. over_16 is false because the form was filled in with a birth year 16 years back.
    const Json me = body_of(call(state, HttpMethod::Get, "/me"));
    EXPECT_EQ(me["id"], "8b0e6f9e-3c1a-4d2b-9f00-000000000001");
    EXPECT_EQ(me["email"], "new@example.com");
    EXPECT_EQ(me["display_name"], "New_Player");
    EXPECT_EQ(me["over_16"], false);
    EXPECT_EQ(me["minecraft_accounts"], Json::array());
    EXPECT_GE(me["created_at"].get<std::string>(), before);
    // The consents change along with the account: they must equal a newly built set, not the
    // choices held before.
    EXPECT_EQ(state.consents, mock_consents_state(Json{{"policy_version", "2026-09-01"}}, false));

    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/login", login_body("new@example.com"), kNoToken)), "200");
}

TEST(MockVerifyEmail, WithoutAPendingRegistrationChangesNothing) {
    MockState state = fresh_state();
    const Json me = state.me;
    // Four characters after trimming pass as a token even when there is nothing to verify.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/verify-email", Json{{"token", "  abcd  "}}, kNoToken)),
              "200");
    EXPECT_EQ(state.me, me);
}

TEST(MockAuthRoutes, AnswerTheFixedReplies) {
    struct Case {
        const char* label;
        const char* path;
        Json body;
        const char* expected;
        const char* answer;
    };
    // body_of gives null for a refusal, hence the "null" answers. The row with both a short
    // password and an empty token must report the password, so that check runs first. " to " is
    // four bytes but only two after trimming, too short for a token.
    const Case cases[] = {
        {"resend the verification", "/auth/verify-email/resend", nullptr, "202", R"({"status": "verification_sent"})"},
        {"forgotten password", "/auth/password/forgot", nullptr, "202", R"({"status": "reset_sent"})"},
        {"password reset", "/auth/password/reset", {{"new_password", "0123456789"}, {"token", "tok1"}}, "200",
         R"({"status": "password_changed"})"},
        {"...with a short password first", "/auth/password/reset", {{"new_password", "012345678"}, {"token", ""}},
         "422 password_too_short", "null"},
        {"...with a short token", "/auth/password/reset", {{"new_password", "0123456789"}, {"token", " to "}},
         "400 invalid_or_expired_token", "null"},
    };
    for (const auto& c : cases) {
        MockState state = fresh_state();
        const MockResult result = call(state, HttpMethod::Post, c.path, c.body, kNoToken);
        EXPECT_EQ(outcome(result), c.expected) << c.label;
        EXPECT_EQ(body_of(result), Json::parse(c.answer)) << c.label;
        // Even a successful reset does not store the new password, so it has no effect on later
        // password checks.
        EXPECT_TRUE(state.password.empty()) << c.label;
    }
}

TEST(MockTwoFactor, SetupConfirmationAndRemoval) {
    // One state goes through the whole life of two-factor: off, pending after enable, on after
    // verify, and off after disable. Each step relies on what the one before it left, so the order
    // must stay.
    MockState state = fresh_state();
    const Json password = {{"password", "hunter22"}};
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/verify", Json{{"code", "123456"}})),
              "409 no_pending_two_factor");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/enable", Json{{"password", "wrong"}})),
              "401 invalid_credentials");
    EXPECT_FALSE(state.two_factor_pending);

    const MockResult enabled = call(state, HttpMethod::Post, "/auth/2fa/enable", password);
    EXPECT_EQ(body_of(enabled), Json::parse(R"({"secret": "QK7TRW2NXA4LCV5M",
        "otpauth_url": "otpauth://totp/Vorn:Alexis?secret=QK0ANQ8EZZ6TIT8M&issuer=Vorn"})"));
    EXPECT_TRUE(state.two_factor_pending);
    EXPECT_EQ(body_of(call(state, HttpMethod::Post, "/auth/2fa/enable", password)), body_of(enabled))
        << "enabling again before confirming answers the same";

    const MockResult bad_code = call(state, HttpMethod::Post, "/auth/2fa/verify", Json{{"code", "12345"}});
    EXPECT_EQ(outcome(bad_code), "422 invalid_code");
    EXPECT_EQ(bad_code.error().detail, "the code is not valid");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/verify", Json{{"code", " 12345 "}})),
              "422 invalid_code")
        << "seven bytes: the code is not trimmed";

    // Letters confirm the setup as well: the length of the code counts, and it is not compared
    // with the secret.
    const Json codes = body_of(call(state, HttpMethod::Post, "/auth/2fa/verify", Json{{"code", "abcdef"}}));
    ASSERT_EQ(codes["recovery_codes"].size(), 10u);
    EXPECT_EQ(codes["recovery_codes"][0], "W3TB-QH7N-5V");
    EXPECT_EQ(codes["recovery_codes"][9], "B6MR-2TJX-4W");
    EXPECT_FALSE(state.two_factor_pending);
    EXPECT_EQ(state.me["two_factor_enabled"], true);
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/enable", password)), "409 two_factor_already_enabled");

    // The code is right but the password is missing, and the password is checked first.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/disable", Json{{"code", "123456"}})),
              "401 invalid_credentials");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/disable", with(password, "code", " 12345"))),
              "401 invalid_two_factor")
        << "disabling trims the code first";
    // Here a missing code gives the same error as a bad one, unlike sign-in, which answers
    // two_factor_required.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/disable", password)), "401 invalid_two_factor");
    EXPECT_EQ(state.me["two_factor_enabled"], true);
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/disable", with(password, "code", "123456"))), "204");
    EXPECT_EQ(state.me["two_factor_enabled"], false);
    // The same password and code worked a moment ago, so it is the account's state that refuses
    // them now.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/disable", with(password, "code", "123456"))),
              "409 two_factor_not_enabled");
}

TEST(MockTwoFactor, AcceptsABlankAndFiveDigitsAsTheConfirmationCode) {
    MockState state = fresh_state();
    ASSERT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/enable", Json{{"password", "x"}})), "200");
    // Confirming does not trim, so a blank and five digits make six bytes and pass. Disabling
    // trims first and refuses the same text, as the test above shows.
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/verify", Json{{"code", " 12345"}})), "200");
}

TEST(MockTwoFactor, ChecksThePasswordOfTheLastSignIn) {
    MockState state = fresh_state();
    // Without this sign-in there is no remembered password to compare with, and even "x" is
    // accepted, as in the test above. Afterwards a different password is refused.
    ASSERT_EQ(outcome(call(state, HttpMethod::Post, "/auth/login", login_body("a@b", "secret-1"), kNoToken)), "200");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/enable", Json{{"password", "secret-2"}})),
              "401 invalid_credentials");
    EXPECT_EQ(outcome(call(state, HttpMethod::Post, "/auth/2fa/enable", Json{{"password", "secret-1"}})), "200");
}

TEST(MockSessions, ListAndEnd) {
    MockState state = fresh_state();
    const Json listed = body_of(call(state, HttpMethod::Get, "/auth/sessions"));
    EXPECT_EQ(listed, Json(state.sessions));

    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/auth/sessions/s_9")), "404 not_found");
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/auth/sessions/s_1")), "204") << "the current one too";
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/auth/sessions/s_1")), "404 not_found");
    const Json left = body_of(call(state, HttpMethod::Get, "/auth/sessions"));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["id"], "s_2");

    // s_2 and s_3 are left at this point, so the copy makes three records, two of them s_2, and
    // removing both leaves one. The query ?all=1 must not be taken as part of the id, or nothing
    // would match and the answer would be 404.
    state.sessions.push_back(state.sessions[0]);
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/auth/sessions/s_2?all=1")), "204");
    EXPECT_EQ(state.sessions.size(), 1u) << "both records with the id go";
    // s_3 is the one record left, so the size check after this call shows that a request without a
    // token removes nothing.
    EXPECT_EQ(outcome(call(state, HttpMethod::Delete, "/auth/sessions/s_3", nullptr, kNoToken)), "401 missing_token");
    EXPECT_EQ(state.sessions.size(), 1u);
}

}  // namespace
}  // namespace vorn
