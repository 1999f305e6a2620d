/*
 * Registers the cosmetics tasks, which await a request on the shared API client and turn its
 * result into the reply. The two reads ignore their arguments; equipping first needs a readable
 * map.
 */
#include "commands/cosmetics_commands.h"

#include "app/app_state.h"
#include "content/cosmetics.h"

namespace vorn {

void register_cosmetics_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;

    dispatcher.add_task("cosmetics_catalog",
                        [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
                            co_return answer(co_await cosmetics_catalog(*st->api));
                        });

    dispatcher.add_task("cosmetics_mine", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await cosmetics_mine(*st->api));
    });

    dispatcher.add_task("cosmetics_equip",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            // The whole text-to-text map is read in one go, so an unreadable one
                            // is rejected before any request is made.
                            auto equipped = args.record<std::map<std::string, std::string>>("equipped");
                            if (!equipped) co_return reject(equipped.error());
                            co_return answer(co_await cosmetics_equip(*st->api, std::move(*equipped)));
                        });
}

}  // namespace vorn
