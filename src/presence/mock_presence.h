#pragma once

// Presence without a network: in mock mode this task plays the service, so that the friends
// screens show a live connection, friends changing status and one invite.

#include <chrono>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "presence/presence_connection.h"

namespace vorn {

inline constexpr std::chrono::milliseconds kMockPresenceConnectDelay{400};
inline constexpr std::chrono::seconds kMockPresencePeriod{9};
// The period after which the one invite of a task comes.
inline constexpr std::uint64_t kMockInviteTick = 2;
inline constexpr std::string_view kMockPresenceServer = "play.example.net";

// The friends of the embedded fixtures.
boost::asio::awaitable<void> mock_presence_task(PresenceContext app, PresenceReceiver outgoing);

// The same with the friend records given (each read for its "id" and "display_name").
boost::asio::awaitable<void> mock_presence_task(PresenceContext app, PresenceReceiver outgoing, Json friends);

}  // namespace vorn
