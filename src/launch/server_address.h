#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The server of a friend's invite, for the game's command line or a running game's join file:
// the text trimmed of white space, when what is left is not empty, holds no white space or
// control character, does not begin with "-" and has at most 255 characters. Anything else is
// none. The user's own addresses (a profile's quick join, the page's servers) are not held to it.
std::optional<std::string> invite_server_address(std::string_view text);

}  // namespace vorn
