#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "json/json_doc.h"

namespace vorn {

// One message from the page-side bridge: an application command or a shell operation.
struct BridgeMessage {
    enum class Kind { Invoke, Shell };
    Kind kind = Kind::Invoke;
    std::string name;
    Json args;  // an object, {} when the page gave none
};

// Reads a message posted by the page. Anything that does not carry exactly this launch's
// `secret` is refused, whatever else it holds: only the injected bridge knows the secret.
Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view secret);

// The script that hands one event to the page's handler. The event and its payload travel as a
// single JSON literal, so no payload can break out of it.
std::string event_delivery_script(std::string_view event, const Json& payload);

// The script that tells the page's file-drop handler about a drag over the window.
std::string file_drop_delivery_script(const std::vector<std::string>& paths, bool hovering);

// A fresh per-launch secret: 32 random bytes as hex.
std::string make_bridge_secret();

}  // namespace vorn
