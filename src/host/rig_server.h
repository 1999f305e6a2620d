#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

// Serves the embedded page over HTTP on 127.0.0.1 and carries the page's calls and the native
// events over a WebSocket, for running the real page in a browser against the real core. The page
// gets the same `window.__VORN_IPC__` as in the launcher's window, from a script the server puts
// into index.html; the WebSocket only opens with the token of this run, which the browser passes
// in the page address's fragment (never sent to the server with the page itself).
class RigServer {
public:
    struct Handlers {
        // A command call; `reply(ok, json)` may be called from any thread, once.
        std::function<void(std::string cmd, std::string args_json, std::function<void(bool, std::string)> reply)> call;
        // A shell operation of the page (window buttons, event subscriptions), answered at once
        // with the JSON text of its answer; none refuses it.
        std::function<std::optional<std::string>(const std::string& op)> shell_op;
    };

    static std::unique_ptr<RigServer> start(std::uint16_t port, Handlers handlers);
    virtual ~RigServer() = default;

    // "http://127.0.0.1:PORT/index.html#vorn-token=TOKEN"
    virtual std::string page_url() const = 0;
    // Sends the JSON text of an event message to every page whose socket is open: a page that is
    // still in its WebSocket handshake hears only the events sent after it.
    virtual void broadcast(const std::string& event_json) = 0;
};

}  // namespace vorn
