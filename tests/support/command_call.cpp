/*
 * Turns the dispatcher's callback into a blocking call: the callback fulfils a promise, and the
 * caller waits on its future up to kTaskDeadline.
 */
#include "support/command_call.h"

#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.h"
#include "unit/runtime/task_runner.h"

namespace vorn::testing {

CommandReply call_command(Dispatcher& dispatcher, const std::shared_ptr<AppState>& st, const std::string& name,
                          const nlohmann::json& args) {
    std::promise<CommandReply> done;
    auto future = done.get_future();
    dispatcher.dispatch(st, name, args.dump(), [&done](bool ok, std::string text) {
        // Parsed before `text` is moved into the reply, since the value is read from that same
        // string.
        auto value = nlohmann::json::parse(text);
        done.set_value(CommandReply{ok, std::move(value), std::move(text)});
    });
    if (future.wait_for(kTaskDeadline) != std::future_status::ready) {
        ADD_FAILURE() << name << " never answered";
        return {};
    }
    return future.get();
}

}  // namespace vorn::testing
