/*
 * Registers the commands that check for an update and install one; both hand the whole AppState to
 * the updater and turn its result into the command's answer.
 */
#include "commands/update_commands.h"

#include "app/app_state.h"
#include "updater/self_update.h"

namespace vorn {

void register_update_commands(Dispatcher& dispatcher) {
    dispatcher.add_task("update_check",
                        [](std::shared_ptr<AppState> st, CommandArgs) -> boost::asio::awaitable<CommandResult> {
                            co_return answer(co_await update_check(*st));
                        });

    dispatcher.add_task("update_install",
                        [](std::shared_ptr<AppState> st, CommandArgs) -> boost::asio::awaitable<CommandResult> {
                            // The target is settled first: without one the command is rejected and
                            // update_install never starts.
                            auto target = running_program_target(*st);
                            if (!target) co_return reject(target.error());
                            co_return answer(co_await update_install(*st, std::move(*target)));
                        });
}

}  // namespace vorn
