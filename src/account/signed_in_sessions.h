#pragma once

// The account's sessions on every device, as the service lists them, and ending one of them.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/types/social_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

boost::asio::awaitable<Result<std::vector<SessionInfo>>> auth_sessions(AppState& st);
boost::asio::awaitable<Result<void>> auth_session_revoke(AppState& st, std::string id);

}  // namespace vorn
