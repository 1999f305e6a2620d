#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"

namespace vorn {

struct AppState;

// How long a Minecraft token must still be good for to be handed out: a game start or an install
// that takes a while must not run into its end.
inline constexpr std::uint64_t kMcTokenFreshnessMargin = 600;

// A Minecraft services token for the stored account `uuid` that stays valid for more than ten
// more minutes: the cached one, or one renewed silently with the stored Microsoft refresh token.
// When no silent renewal is possible the account is marked as needing a new sign-in.
boost::asio::awaitable<Result<std::string>> fresh_minecraft_token(AppState& st, std::string uuid);

}  // namespace vorn
