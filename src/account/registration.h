#pragma once

// Creating an account and the e-mail steps around sign-in. None of these needs or touches the
// session; the launcher checks only what it can check alone and leaves the rest to the service.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

// The body of POST /auth/register, or the first local check that fails. `current_year` is taken
// once by the caller, before any check.
Result<Json> registration_body(const RegisterRequest& request, std::uint16_t current_year);

// The local checks of the other requests; success means the request may be sent.
Result<void> check_email_has_at(std::string_view email);
Result<void> check_new_password(std::string_view password);

boost::asio::awaitable<Result<Accepted>> auth_register(AppState& st, RegisterRequest request);
boost::asio::awaitable<Result<void>> auth_verify_email(AppState& st, std::string token);
boost::asio::awaitable<Result<void>> auth_resend_verification(AppState& st, std::string email);
boost::asio::awaitable<Result<void>> auth_password_forgot(AppState& st, std::string email);
boost::asio::awaitable<Result<void>> auth_password_reset(AppState& st, std::string token, std::string password);

}  // namespace vorn
