#pragma once

// Linking a Minecraft account of this PC to the user's Vorn account: the service hands out a
// challenge, the launcher proves it holds the account by joining Mojang's session service with it,
// and the service confirms the join through Mojang's own session check.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

inline constexpr std::chrono::seconds kSessionJoinTimeout{30};

// Links the account `uuid` of the current mode and answers the user as the service has it then.
boost::asio::awaitable<Result<Me>> link_minecraft_account(AppState& st, std::string uuid,
                                                          std::chrono::milliseconds join_timeout = kSessionJoinTimeout);

// Removes any linked Minecraft account, also one this PC no longer keeps, and answers the user.
boost::asio::awaitable<Result<Me>> unlink_minecraft_account(AppState& st, std::string uuid);

}  // namespace vorn
