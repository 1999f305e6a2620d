/*
 * Checks and sends the requests for creating an account, confirming an e-mail address and
 * resetting a password. Registration runs its local checks while building the JSON body, so a
 * refused form never reaches the network. The smaller requests share one sender that drops the
 * service's answer and reports only success or failure. Texts such as addresses and tokens are
 * trimmed on the way out, while passwords are sent exactly as given.
 */
#include "account/registration.h"

#include <algorithm>

#include <glib.h>

#include "account/account_input.h"
#include "api/mock/mock_request.h"
#include "api/typed_requests.h"
#include "app/app_state.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

constexpr std::size_t kMinPasswordCharacters = 10;
constexpr std::int32_t kEarliestBirthYear = 1900;
// Whole years between the birth year and now. The rule asks for one year more than the age the
// message names, because a birth year alone cannot tell whether the birthday has passed.
constexpr std::int32_t kMinAgeYears = 14;
constexpr std::size_t kCountryCodeBytes = 2;

constexpr std::string_view kRegisterPath = "/auth/register";
constexpr std::string_view kVerifyPath = "/auth/verify-email";
constexpr std::string_view kResendPath = "/auth/verify-email/resend";
constexpr std::string_view kForgotPath = "/auth/password/forgot";
constexpr std::string_view kResetPath = "/auth/password/reset";

Result<void> refuse(std::string_view message) { return fail(AppError::invalid(std::string(message))); }

// The size is in bytes and the letter test is ASCII only, so a single two-byte accented letter is
// refused, whatever the locale.
bool is_country_code(std::string_view code) {
    return code.size() == kCountryCodeBytes && std::ranges::all_of(code, [](char c) { return g_ascii_isalpha(c); });
}

// For requests whose accepted answer holds nothing the caller needs: the answer is discarded and
// only an error is passed on.
boost::asio::awaitable<Result<void>> send_public(AppState& st, std::string_view path, Json body) {
    auto accepted = co_await api_public_accepted(*st.api, HttpMethod::Post, std::string(path), std::move(body));
    if (!accepted) co_return fail(std::move(accepted.error()));
    co_return Result<void>{};
}

}  // namespace

Result<void> check_email_has_at(std::string_view email) {
    if (email.find('@') == std::string_view::npos) return refuse("Enter a valid email address");
    return {};
}

Result<void> check_new_password(std::string_view password) {
    // The minimum counts characters through count_characters rather than bytes, and surrounding
    // spaces are not trimmed first.
    if (count_characters(password) < kMinPasswordCharacters) return refuse("Use at least 10 characters for your password");
    return {};
}

// The first failing check decides the message, so the order here is the order in which a user with
// several mistakes sees them.
Result<Json> registration_body(const RegisterRequest& request, std::uint16_t current_year) {
    if (auto ok = check_email_has_at(request.email); !ok) return fail(std::move(ok.error()));
    if (auto ok = check_new_password(request.password); !ok) return fail(std::move(ok.error()));
    const std::int32_t year = current_year;
    // Both ends are allowed. Ruling out future years here also keeps the age difference below from
    // being negative.
    if (request.birth_year < kEarliestBirthYear || request.birth_year > year) {
        return fail(AppError::invalid("Enter your year of birth"));
    }
    std::string country = trimmed_text(request.country);
    if (!is_country_code(country)) return fail(AppError::invalid("Choose your country"));
    if (!request.accept_terms) return fail(AppError::invalid("You need to accept the terms of service"));
    // With a current year of 2025, a birth year of 2012 gives 13 and is refused; 2011 gives 14 and
    // passes.
    if (year - request.birth_year < kMinAgeYears) {
        return fail(AppError::invalid("You must be at least 13 to create a Vorn account"));
    }
    // Runs after the letter check, so the ASCII conversion covers both characters: " de " has
    // become "de" and is sent as "DE".
    std::ranges::transform(country, country.begin(), [](char c) { return g_ascii_toupper(c); });
    return Json{{"accept_terms", request.accept_terms},
                {"birth_year", request.birth_year},
                {"country", std::move(country)},
                {"display_name", trimmed_text(request.display_name)},
                {"email", trimmed_text(request.email)},
                {"password", request.password}};
}

boost::asio::awaitable<Result<Accepted>> auth_register(AppState& st, RegisterRequest request) {
    auto body = registration_body(request, current_year());
    if (!body) co_return fail(std::move(body.error()));
    co_return co_await api_public_accepted(*st.api, HttpMethod::Post, std::string(kRegisterPath), std::move(*body));
}

boost::asio::awaitable<Result<void>> auth_verify_email(AppState& st, std::string token) {
    Json body{{"token", trimmed_text(token)}};
    co_return co_await send_public(st, kVerifyPath, std::move(body));
}

boost::asio::awaitable<Result<void>> auth_resend_verification(AppState& st, std::string email) {
    // The check sees the address before trimming; that makes no difference, since it only looks
    // for an '@'.
    if (auto ok = check_email_has_at(email); !ok) co_return ok;
    Json body{{"email", trimmed_text(email)}};
    co_return co_await send_public(st, kResendPath, std::move(body));
}

boost::asio::awaitable<Result<void>> auth_password_forgot(AppState& st, std::string email) {
    // There is no local check here, so even an address without an '@' is left to the service to
    // judge.
    Json body{{"email", trimmed_text(email)}};
    co_return co_await send_public(st, kForgotPath, std::move(body));
}

boost::asio::awaitable<Result<void>> auth_password_reset(AppState& st, std::string token, std::string password) {
    // Checked before sending, so a password that is too short is refused without the token leaving
    // the launcher.
    if (auto ok = check_new_password(password); !ok) co_return ok;
    Json body{{"new_password", password}, {"token", trimmed_text(token)}};
    co_return co_await send_public(st, kResetPath, std::move(body));
}

}  // namespace vorn
