#pragma once

// The user's friends on the service: the whole picture in one answer, and the five changes the
// page can make. Nothing is kept here; every answer is the service's.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "presence/friend_records.h"

namespace vorn {

inline constexpr std::string_view kBadFriendName = "Enter a Vorn display name (3-16 letters, digits or underscores)";

// GET /me/friends and GET /me/blocks at once; either failing fails the whole.
boost::asio::awaitable<Result<FriendsOverview>> friends_get(ApiClient& client);

// Sends a request to the display name, trimmed; a name that cannot be one is refused before
// anything is sent.
boost::asio::awaitable<Result<FriendRequestOutcome>> friend_request(ApiClient& client, std::string name);

boost::asio::awaitable<Result<void>> friend_answer(ApiClient& client, std::string id, bool accept);
boost::asio::awaitable<Result<void>> friend_cancel(ApiClient& client, std::string id);
boost::asio::awaitable<Result<void>> friend_remove(ApiClient& client, std::string user_id);
boost::asio::awaitable<Result<void>> friend_block(ApiClient& client, std::string user_id, bool block);

// The page's records from the service's.
FriendsOverview friends_overview(const FriendsResp& friends, const std::vector<BlockedWire>& blocked);

// The trimmed name, or kind invalid when it is not 3-16 ASCII letters, digits or underscores.
Result<std::string> friend_display_name(std::string_view name);

}  // namespace vorn
