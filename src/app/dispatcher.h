#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "app/command_args.h"

namespace vorn {

struct AppState;

// Answers one call: `ok` with the answer's JSON text, or not ok with the rejection's JSON text
// (an error object, or a plain string for a refused call). Called exactly once, from any thread.
using CommandReply = std::function<void(bool ok, std::string json)>;

using ImmediateBody = std::function<CommandResult(AppState& st, const CommandArgs& args)>;
using TaskBody = std::function<boost::asio::awaitable<CommandResult>(std::shared_ptr<AppState> st, CommandArgs args)>;

// The command table and the one way a call reaches a body. Immediate bodies run on the thread
// that delivers the call; task bodies run on the state's executor and answer when they end.
class Dispatcher {
public:
    void add_immediate(std::string name, ImmediateBody body);
    void add_task(std::string name, TaskBody body);

    bool has(std::string_view name) const;

    // `args_json` is the JSON text of the call's argument object.
    void dispatch(const std::shared_ptr<AppState>& st, std::string_view name, std::string_view args_json,
                  CommandReply reply) const;

private:
    struct Command {
        ImmediateBody immediate;
        TaskBody task;
    };
    std::unordered_map<std::string, Command> commands_;
};

// The JSON text of a failure as the page receives it.
std::string rejection_json(const CommandFailure& failure);

}  // namespace vorn
