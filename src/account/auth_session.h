#pragma once

// The user's session with the maker's service, as the page sees it: restored at start from the
// credential store, made by signing in, ended by signing out. The refresh and the sign-out on a
// refused refresh belong to the service client.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

// The answer of the restore: who is signed in, whether the service could not be asked, and
// whether the user chose earlier in this run to go on without an account.
struct RestoreResult {
    std::optional<Me> user;
    bool offline = false;  // a stored session exists and the service was out of reach
    bool offline_chosen = false;

    friend bool operator==(const RestoreResult&, const RestoreResult&) = default;
};

template <>
struct JsonRecord<RestoreResult> {
    static constexpr std::string_view name = "RestoreResult";
    static constexpr auto fields =
        std::make_tuple(optional("user", &RestoreResult::user), defaulted("offline", &RestoreResult::offline),
                        defaulted("offline_chosen", &RestoreResult::offline_chosen));
};

struct LoginInput {
    std::string email;
    std::string password;
    std::optional<std::string> two_factor_code;
    bool restore = false;  // keep an account whose deletion is pending
};

// The body of POST /auth/login, or the local refusal of an empty e-mail or password.
Result<Json> login_body(const LoginInput& input);

boost::asio::awaitable<Result<RestoreResult>> auth_restore(AppState& st);
boost::asio::awaitable<Result<Me>> auth_login(AppState& st, LoginInput input);
boost::asio::awaitable<Result<void>> auth_logout(AppState& st);
// The user goes on without an account until a sign-in or sign-out; the restore tells a page
// loaded again meanwhile. The choice lasts as long as the process.
void auth_continue_offline(AppState& st);
bool auth_offline_chosen(const AppState& st);
// Ends that choice: the user asked for the sign-in screen, or the session it stood in for ended (a
// switch between real and mock mode).
void auth_forget_offline_choice(AppState& st);

}  // namespace vorn
