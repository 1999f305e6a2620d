#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "microsoft/account_store.h"
#include "microsoft/oauth/ms_token_endpoint.h"
#include "microsoft/xbox/xbox_live.h"

namespace vorn {

struct AppState;

// Turns the tokens of a Microsoft sign-in into a signed-in Minecraft account: Xbox Live, XSTS,
// Minecraft services login and profile, then the refresh token and the Minecraft token go into the
// credential store and the account into accounts.json. Nothing is stored unless all four requests
// succeeded. Each request may take `timeout` (tests shorten it).
boost::asio::awaitable<Result<McAccount>> xbox_minecraft_sign_in(AppState& st, MsTokens tokens,
                                                                 std::chrono::milliseconds timeout = kXboxRequestTimeout);

}  // namespace vorn
