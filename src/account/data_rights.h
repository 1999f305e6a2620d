#pragma once

// The user's data rights: a copy of everything the service keeps, saved in the Downloads folder,
// and the deletion of the account, which signs this installation out at once.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

// Answers the written file's path as text.
boost::asio::awaitable<Result<std::string>> data_export(AppState& st);

// The body of DELETE /me, or the local refusal of an empty password.
Result<Json> deletion_body(const std::string& password, const std::optional<std::string>& two_factor_code);

boost::asio::awaitable<Result<DeletionScheduled>> account_delete(AppState& st, std::string password,
                                                                 std::optional<std::string> two_factor_code);

}  // namespace vorn
