#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn {
class Dispatcher;
struct AppState;
}  // namespace vorn

namespace vorn::testing {

// A command's answer as the page receives it: ok or refused, and the value or error it carried,
// read and as sent (members in the order written).
struct CommandReply {
    bool ok = false;
    nlohmann::json value;
    std::string text;
};

// Dispatches one command with its arguments and waits for the answer; a command that never
// answers fails the test and gives an empty reply.
CommandReply call_command(Dispatcher& dispatcher, const std::shared_ptr<AppState>& st, const std::string& name,
                          const nlohmann::json& args = nlohmann::json::object());

}  // namespace vorn::testing
