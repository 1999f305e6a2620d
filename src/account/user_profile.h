#pragma once

// The user's public face on the service: the user record, the display name and the avatar.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

// The trimmed display name, or the local refusal.
Result<std::string> checked_display_name(std::string_view name);

// The picture's bytes from the page's base64 text, or the local refusal.
Result<std::string> decoded_avatar(std::string_view data_base64);

boost::asio::awaitable<Result<Me>> me_get(AppState& st);
boost::asio::awaitable<Result<Me>> me_update(AppState& st, std::string display_name);
boost::asio::awaitable<Result<Me>> avatar_upload(AppState& st, std::string data_base64);
boost::asio::awaitable<Result<Me>> avatar_remove(AppState& st);

}  // namespace vorn
