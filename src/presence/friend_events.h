#pragma once

// What the presence socket's events become for the page: the payloads of "friends://event".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presence/friend_records.h"
#include "presence/presence_protocol.h"

namespace vorn {

inline constexpr std::string_view kFriendsEventName = "friends://event";

// The payloads for one event, in the order they are to be emitted; `now` is the one time text of
// this event. Values with their members in ascending order of name, at every depth.
std::vector<Json> ws_event_to_ui_events(WsEvent event, const std::string& now);

Json presence_ui_event(const std::string& now, std::string user_id, std::string status,
                       std::optional<std::string> server, std::optional<std::string> last_seen);

}  // namespace vorn
