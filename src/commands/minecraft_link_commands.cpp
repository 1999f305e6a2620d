/*
 * Registers the tasks that link and unlink a Minecraft account. Both need a readable uuid, then
 * await the operation on the whole AppState and answer with its result.
 */
#include "commands/minecraft_link_commands.h"

#include "app/app_state.h"
#include "microsoft/account_link.h"

namespace vorn {

void register_minecraft_link_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;

    dispatcher.add_task("mc_link", [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
        auto uuid = args.text("uuid");
        if (!uuid) co_return reject(uuid.error());
        // The uuid is moved into the operation, so it must not be used after this call.
        co_return answer(co_await link_minecraft_account(*st, std::move(*uuid)));
    });

    dispatcher.add_task("mc_unlink", [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
        auto uuid = args.text("uuid");
        if (!uuid) co_return reject(uuid.error());
        co_return answer(co_await unlink_minecraft_account(*st, std::move(*uuid)));
    });
}

}  // namespace vorn
