#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// A server for the game to join, from text that may come from a friend's invite: trimmed of white
// space, then a host name or address ("[...]" around IPv6), with ":port" (1-65535) when given, at
// most 255 characters. Anything else is none: such a text reaches neither the game's command line
// nor a running game's join file.
std::optional<std::string> server_address(std::string_view text);

}  // namespace vorn
