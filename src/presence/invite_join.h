#pragma once

// Joining a friend's server from an invite notification: into every running game, or by starting
// a profile with a quick join to that server.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"

namespace vorn {

struct AppState;

// The file a running game watches for a server to join.
inline constexpr std::string_view kJoinRequestFile = "vorn-join-request.txt";

// Starts a profile for one quick join to `server`; answers the new instance's id.
using InviteLaunch = std::function<boost::asio::awaitable<Result<std::string>>(
    AppState& st, std::string profile_id, std::optional<std::string> server)>;

// The game launch as the invite join uses it.
boost::asio::awaitable<Result<std::string>> launch_for_invite(AppState& st, std::string profile_id,
                                                              std::optional<std::string> server);

// Never fails to anyone: what cannot be done ends on the friends view.
boost::asio::awaitable<void> join_friend_server(std::shared_ptr<AppState> st, std::optional<std::string> server,
                                                InviteLaunch launch = launch_for_invite);

}  // namespace vorn
