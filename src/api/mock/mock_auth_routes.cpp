/*
 * Plays the sign-in side of the service on the mock state: sign-in, registration, e-mail
 * verification, password reset, two-factor setup and the session list. Registration leaves one
 * pending record, and sign-in with its address is refused until verification turns it into the
 * account in `state.me`. Two-factor setup also takes two steps, tied together by
 * `two_factor_pending`. Refusals come before changes to the state, and the order of the checks
 * decides which one is seen when several apply.
 */
#include "api/mock/mock_auth_routes.h"

#include <array>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "api/mock/mock_json.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

// Magic inputs that let a developer reach the service's refusals from the sign-in screen. They are
// matched in the trimmed, lower-cased e-mail address.
constexpr std::string_view kRateLimitMarker = "ratelimit";
// Asks for a code even when the account has two-factor sign-in turned off.
constexpr std::string_view kTwoFactorMarker = "2fa";
// Refused until the body sets `restore` to true.
constexpr std::string_view kDeletedMarker = "deleted";
// Refused at sign-in whether or not a registration is pending; verifying does not lift it.
constexpr std::string_view kUnverifiedMarker = "unverified";

constexpr std::uint64_t kRateLimitRetryAfterSeconds = 30;
constexpr std::size_t kMinTwoFactorCodeBytes = 6;
// An exact length for confirming the setup. The minimum above is only a lower bound, so the longer
// recovery codes pass at sign-in.
constexpr std::size_t kTwoFactorVerifyCodeBytes = 6;
constexpr std::size_t kMinPasswordCharacters = 10;
constexpr std::size_t kCountryCodeBytes = 2;
constexpr std::size_t kMinLinkTokenBytes = 4;
constexpr std::int64_t kEarliestBirthYear = 1900;
// The age check answers "at least 13", but takes the whole birth year, so 14 years are needed.
constexpr std::int64_t kMinAgeYears = 14;
// For the same reason 17 years, not 16: in 2026 a birth year of 2009 counts as over 16, while 2010
// does not, as that birthday may still be ahead.
constexpr std::int64_t kOver16Years = 17;

constexpr std::string_view kVerifiedAccountId = "8b0e6f9e-3c1a-4d2b-9f00-000000000001";
constexpr std::string_view kVerifiedPolicyVersion = "2026-09-01";

constexpr std::string_view kTwoFactorSecret = "QK0ANQ8EZZ6TIT8M";
constexpr std::string_view kTwoFactorIssuer = "Vorn";
constexpr std::array kRecoveryCodes = {
    "W3TB-QH7N-5V", "P8GL-2KDM-X4", "R6YF-9CJW-T2", "N5HZ-4BQX-8S", "D9KV-3MWT-7G",
    "F2XP-6RLN-9B", "T4CJ-8WSQ-1H", "G7ND-5YKB-3R", "S1QW-7HVF-6D", "B6MR-2TJX-4W",
};

constexpr std::string_view kPasswordTooShortDetail = "at least 10 characters";
constexpr std::string_view kInvalidTokenDetail = "the link is invalid or has expired";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Sign-in and registration both go through here, so the markers and the pending address match
// however the user typed capitals or outer spaces.
std::string normalised_email(const MockRequest& request) {
    return lowercase_unicode(trim_unicode(body_text(request, "email")));
}

// The birth year as the service reads it: a signed 64-bit integer (0 when it is none), of which
// only the low 32 bits count.
std::int64_t birth_year(const MockRequest& request) {
    const Json& value = json_member(*request.body, "birth_year");
    std::int64_t year = 0;
    // Must be tested first: is_number_integer is true for unsigned numbers too, and would let one
    // above the signed range skip the check below. Such a number, like a fraction or a string,
    // leaves the year at 0.
    if (value.is_number_unsigned()) {
        const auto unsigned_year = value.get<std::uint64_t>();
        if (unsigned_year <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            year = static_cast<std::int64_t>(unsigned_year);
    } else if (value.is_number_integer()) {
        year = value.get<std::int64_t>();
    }
    // 4294969296, which is 2^32 + 2000, reads as 2000 here. The 0 of an unreadable value is
    // refused later for lying before 1900.
    return static_cast<std::int32_t>(year);
}

MockResult json_status(std::uint16_t status, std::string_view text) {
    return MockReply::json(Json{{"status", text}}, status);
}

// Works through the refusals in a fixed order, and the caller clears them one by one. An address
// holding both "2fa" and "deleted" is first refused for want of a code, then, with a code of six
// bytes, as pending deletion, and gets in once `restore` is true as well.
MockResult login(MockState& state, const MockRequest& request) {
    const std::string email = normalised_email(request);
    if (contains(email, kRateLimitMarker)) {
        MockError error = MockError::of(429, "rate_limited");
        error.retry_after = kRateLimitRetryAfterSeconds;
        return std::unexpected(std::move(error));
    }
    const std::string_view password = body_text(request, "password");
    // There is no list of accounts: any password but the one reserved as wrong is accepted with
    // any address that has an at sign.
    if (password == kMockWrongPassword || !has_at_sign(email)) return mock_refusal(401, "invalid_credentials");

    if (contains(email, kTwoFactorMarker) || json_is_true(state.me, "two_factor_enabled")) {
        const std::string_view code = trim_unicode(body_text(request, "two_factor_code"));
        if (code.empty()) return mock_refusal(401, "two_factor_required");
        if (code.size() < kMinTwoFactorCodeBytes) return mock_refusal(401, "invalid_two_factor");
    }
    if (contains(email, kDeletedMarker) && !body_true(request, "restore"))
        return mock_refusal(403, "account_pending_deletion");
    // Both sides were normalised the same way, so plain equality is enough.
    const bool registration_pending = state.pending_registration && state.pending_registration->email == email;
    if (contains(email, kUnverifiedMarker) || registration_pending) return mock_refusal(403, "email_not_verified");

    // The account takes on the address and password that got in. This must come before `state.me`
    // is copied into the answer, or the user in it would show the previous address.
    state.me["email"] = email;
    state.password = password;
    Json session = mock_issue_session(state);
    session["user"] = state.me;
    return MockReply::json(std::move(session));
}

// Leaves the state alone, the session list included.
MockResult logout(MockState&, const MockRequest&) { return MockReply::no_content(); }

MockResult refresh(MockState& state, const MockRequest& request) {
    // Refresh tokens are never looked up; the prefix alone makes one.
    if (!body_text(request, "refresh_token").starts_with(kMockRefreshTokenPrefix))
        return mock_refusal(401, "invalid_refresh_token");
    // Answers the session without the `user` member that sign-in adds.
    return MockReply::json(mock_issue_session(state));
}

// Checks the fields one after another and reports the first that fails. Success leaves `state.me`
// as it is and stores one pending registration, replacing any earlier one. The password is only
// measured, not kept; the first sign-in sets it.
MockResult register_account(MockState& state, const MockRequest& request) {
    const std::string email = normalised_email(request);
    const std::string_view name = trim_unicode(body_text(request, "display_name"));
    const std::int64_t year = birth_year(request);
    const std::string_view country = trim_unicode(body_text(request, "country"));

    if (!has_at_sign(email)) return mock_refusal(400, "invalid_email", "not a valid email address");
    if (auto checked = check_display_name(name); !checked) return std::unexpected(std::move(checked.error()));
    if (count_characters(body_text(request, "password")) < kMinPasswordCharacters)
        return mock_refusal(422, "password_too_short", std::string(kPasswordTooShortDetail));
    if (!body_true(request, "accept_terms"))
        return mock_refusal(422, "terms_not_accepted", "the terms of service must be accepted");
    if (country.size() != kCountryCodeBytes)
        return mock_refusal(400, "invalid_country", "country must be an ISO 3166-1 alpha-2 code");
    // Both years are 64-bit here, so even the lowest 32-bit birth year cannot overflow the
    // subtraction.
    const std::int64_t age = static_cast<std::int64_t>(current_year()) - year;
    // In 2026 a birth year of 2012 gives 14 and passes, while 2013 gives 13 and is refused. A year
    // in the future gives a negative age and fails the first test; 0 gives a large age and fails
    // the second.
    if (age < kMinAgeYears || year < kEarliestBirthYear)
        return mock_refusal(422, "age_requirement_not_met", "you must be at least 13 to create an account");
    if (display_name_taken(name)) return mock_refusal(409, "display_name_taken");

    state.pending_registration = PendingRegistration{email, std::string(name), age >= kOver16Years};
    return json_status(202, "verification_sent");
}

MockResult verify_email(MockState& state, const MockRequest& request) {
    if (trim_unicode(body_text(request, "token")).size() < kMinLinkTokenBytes)
        return mock_refusal(400, "invalid_or_expired_token", std::string(kInvalidTokenDetail));
    // Any token of the right length verifies; without a pending registration there is nothing to do.
    if (state.pending_registration) {
        // Moved out before the reset, which destroys the stored registration while its fields are
        // still needed below. The reset also lifts the sign-in refusal for this address and makes
        // a second verification change nothing.
        const PendingRegistration registration = std::move(*state.pending_registration);
        state.pending_registration.reset();
        // The account is replaced whole, not merged, so an avatar or an enabled two-factor sign-in
        // of the previous one does not carry over.
        state.me = Json{
            {"id", kVerifiedAccountId},
            {"email", registration.email},
            {"email_verified", true},
            {"pending_email", nullptr},
            {"display_name", registration.display_name},
            {"over_16", registration.over_16},
            {"two_factor_enabled", false},
            {"presence_visible", true},
            {"presence_share_server", false},
            {"created_at", mock_now_text()},
            {"minecraft_accounts", Json::array()},
        };
        // The consents start afresh too, from the same `over_16` as the new account.
        state.consents = mock_consents_state(Json{{"policy_version", kVerifiedPolicyVersion}}, registration.over_16);
    }
    return json_status(200, "verified");
}

// Reads neither body nor state, so the answer is the same with no registration pending.
MockResult resend_verification(MockState&, const MockRequest&) { return json_status(202, "verification_sent"); }

MockResult forgot_password(MockState&, const MockRequest&) { return json_status(202, "reset_sent"); }

// Tests the password before the token, so a body wrong in both reports the password. Nothing is
// stored: the next sign-in sets the password anyway.
MockResult reset_password(MockState&, const MockRequest& request) {
    if (count_characters(body_text(request, "new_password")) < kMinPasswordCharacters)
        return mock_refusal(422, "password_too_short", std::string(kPasswordTooShortDetail));
    if (trim_unicode(body_text(request, "token")).size() < kMinLinkTokenBytes)
        return mock_refusal(400, "invalid_or_expired_token", std::string(kInvalidTokenDetail));
    return json_status(200, "password_changed");
}

MockResult enable_two_factor(MockState& state, const MockRequest& request) {
    if (auto checked = check_password(state, request); !checked) return std::unexpected(std::move(checked.error()));
    if (json_is_true(state.me, "two_factor_enabled")) return mock_refusal(409, "two_factor_already_enabled");
    // Only the first step: `two_factor_enabled` stays false until a code is verified. Asking again
    // before that is allowed and gives the same secret.
    state.two_factor_pending = true;
    const std::string_view name = json_str_or_empty(state.me, "display_name");
    return MockReply::json(Json{
        {"secret", kTwoFactorSecret},
        {"otpauth_url", fmt::format("otpauth://totp/{0}:{1}?secret={2}&issuer={0}", kTwoFactorIssuer, name,
                                    kTwoFactorSecret)},
    });
}

// The second step, refused with 409 unless the first came before it. A code of the wrong length
// leaves the setup pending, so the user can try again.
MockResult verify_two_factor(MockState& state, const MockRequest& request) {
    if (!state.two_factor_pending) return mock_refusal(409, "no_pending_two_factor");
    // Only the length counts, and it is not trimmed: any six bytes confirm the setup.
    if (body_text(request, "code").size() != kTwoFactorVerifyCodeBytes)
        return mock_refusal(422, "invalid_code", "the code is not valid");
    // Cleared so that verifying a second time is refused instead of handing out the recovery codes
    // again.
    state.two_factor_pending = false;
    state.me["two_factor_enabled"] = true;
    return MockReply::json(Json{{"recovery_codes", kRecoveryCodes}});
}

// Needs the password and a code. The code is trimmed and has only a minimum length, so a recovery
// code works here, unlike in the setup.
MockResult disable_two_factor(MockState& state, const MockRequest& request) {
    if (auto checked = check_password(state, request); !checked) return std::unexpected(std::move(checked.error()));
    if (!json_is_true(state.me, "two_factor_enabled")) return mock_refusal(409, "two_factor_not_enabled");
    if (trim_unicode(body_text(request, "code")).size() < kMinTwoFactorCodeBytes)
        return mock_refusal(401, "invalid_two_factor");
    state.me["two_factor_enabled"] = false;
    return MockReply::no_content();
}

MockResult list_sessions(MockState& state, const MockRequest&) { return MockReply::json(Json(state.sessions)); }

MockResult end_session(MockState& state, const MockRequest& request) {
    // The id is the third segment, the one "*" stands for in the route: "auth/sessions/abc" gives
    // "abc". Removing nothing means the id is unknown.
    if (remove_by_id(state.sessions, request.segments[2]) == 0) return mock_refusal(404, "not_found");
    return MockReply::no_content();
}

// The flag is false for sign-in, refresh, registration, verification and password reset, which a
// user needs without a valid session, and true for the rest.
constexpr MockRoute kRoutes[] = {
    {HttpMethod::Post, "auth/login", false, login},
    {HttpMethod::Post, "auth/logout", true, logout},
    {HttpMethod::Post, "auth/refresh", false, refresh},
    {HttpMethod::Post, "auth/register", false, register_account},
    {HttpMethod::Post, "auth/verify-email", false, verify_email},
    {HttpMethod::Post, "auth/verify-email/resend", false, resend_verification},
    {HttpMethod::Post, "auth/password/forgot", false, forgot_password},
    {HttpMethod::Post, "auth/password/reset", false, reset_password},
    {HttpMethod::Post, "auth/2fa/enable", true, enable_two_factor},
    {HttpMethod::Post, "auth/2fa/verify", true, verify_two_factor},
    {HttpMethod::Post, "auth/2fa/disable", true, disable_two_factor},
    {HttpMethod::Get, "auth/sessions", true, list_sessions},
    {HttpMethod::Delete, "auth/sessions/*", true, end_session},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const MockRoute> mock_auth_routes() { return kRoutes; }

}  // namespace vorn
