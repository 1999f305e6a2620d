#pragma once

#include <string>
#include <string_view>

namespace vorn {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "vorn";

// The page-side half of the bridge, holding `secret` (this launch's message secret, hex) in its
// closure. Injected at document start into the top frame only; its opening comment documents
// the API it gives the page.
std::string page_bridge_script(std::string_view secret);

}  // namespace vorn
