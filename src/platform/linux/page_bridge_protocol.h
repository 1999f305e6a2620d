#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.h"
#include "json/json_doc.h"

namespace vorn {

// One message from the page-side bridge: an application command, a shell operation, the
// bridge's greeting once it is installed in a new document, or its word that the document has
// drawn a frame since it was last shown.
struct BridgeMessage {
    enum class Kind { Invoke, Shell, Hello, Frame };
    Kind kind = Kind::Invoke;
    std::string name;
    Json args;  // an object, {} when the page gave none
    // The arguments as the page wrote them, for the command's own reader: a key given twice is
    // still there to be refused.
    std::string args_text;
};

// A fresh secret: 32 random bytes as hex.
std::string make_bridge_secret();

// The secrets of the page bridge, one per document of the main frame. The script that WebKit will
// inject into the next document carries `next`; when that document commits, its secret becomes the
// one accepted and a fresh one goes into the script for the document after it. A secret that page
// script got hold of somehow is refused at the latest once the document after its own commits.
class BridgeSecrets {
public:
    BridgeSecrets() : next_(make_bridge_secret()) {}

    // Empty until the first document committed: nothing is accepted before.
    const std::string& accepted() const { return accepted_; }
    const std::string& next() const { return next_; }
    void commit() { accepted_ = std::exchange(next_, make_bridge_secret()); }

private:
    std::string accepted_;
    std::string next_;
};

// Reads a message posted by the page. Anything that does not carry exactly this launch's
// `secret` is refused, whatever else it holds: only the injected bridge knows the secret.
Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view secret);

// The same for the shown document. WebKit may hand a document that has just committed the script
// installed after its commit, so it holds either the secret accepted at the commit or the next
// one; both belong to it until the next document commits. Nothing is accepted before the first.
Result<BridgeMessage> read_bridge_message(std::string_view text, const BridgeSecrets& secrets);

// The script that hands one event to the page's handler. The event and its payload travel as a
// single JSON literal, so no payload can break out of it.
std::string event_delivery_script(std::string_view event, const OrderedJson& payload);

// The script that tells the page's file-drop handler about a drag over the window.
std::string file_drop_delivery_script(const std::vector<std::string>& paths, bool hovering);

}  // namespace vorn
