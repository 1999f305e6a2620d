/*
 * Registers the friend and presence commands as coroutines that check their arguments, make one
 * call and turn its outcome into a CommandResult. Arguments are read one at a time, and the first
 * that cannot be read ends the command through reject, before any call is made. The friend
 * commands await a call on st->api and pass its result to answer, while presence_set only changes
 * st->presence and awaits nothing.
 */
#include "commands/social_commands.h"

#include "app/app_state.h"
#include "presence/friends.h"
#include "presence/presence_handle.h"

namespace vorn {

namespace {

constexpr std::string_view kUnknownStatus = "Unknown status";

}  // namespace

void register_social_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;

    // The state comes in by value, so the coroutine holds its own shared_ptr and the AppState
    // outlives the wait for the service. A reference parameter would not give that.
    dispatcher.add_task("friends_get", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await friends_get(*st->api));
    });

    dispatcher.add_task("friend_request",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            auto name = args.text("name");
                            if (!name) co_return reject(name.error());
                            auto pending = friend_request(*st->api, std::move(*name));
                            co_return answer(co_await std::move(pending));
                        });

    dispatcher.add_task("friend_answer",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            auto id = args.text("id");
                            if (!id) co_return reject(id.error());
                            auto accept = args.boolean("accept");
                            // Tests whether the argument could be read, not what it says: accept =
                            // false passes this check and reaches friend_answer as false.
                            if (!accept) co_return reject(accept.error());
                            auto pending = friend_answer(*st->api, std::move(*id), *accept);
                            co_return answer(co_await std::move(pending));
                        });

    dispatcher.add_task("friend_cancel",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            // Here and in friend_answer the key is "id"; friend_remove and
                            // friend_block read "user_id" instead.
                            auto id = args.text("id");
                            if (!id) co_return reject(id.error());
                            auto pending = friend_cancel(*st->api, std::move(*id));
                            co_return answer(co_await std::move(pending));
                        });

    dispatcher.add_task("friend_remove",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            auto user_id = args.text("user_id");
                            if (!user_id) co_return reject(user_id.error());
                            auto pending = friend_remove(*st->api, std::move(*user_id));
                            co_return answer(co_await std::move(pending));
                        });

    dispatcher.add_task("friend_block",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            auto user_id = args.text("user_id");
                            if (!user_id) co_return reject(user_id.error());
                            // One command serves both directions: block = false is a valid
                            // argument and is handed on as false, and only an unreadable one is
                            // rejected.
                            auto block = args.boolean("block");
                            if (!block) co_return reject(block.error());
                            auto pending = friend_block(*st->api, std::move(*user_id), *block);
                            co_return answer(co_await std::move(pending));
                        });

    dispatcher.add_task("presence_set",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            auto status = args.text("status");
                            if (!status) co_return reject(status.error());
                            // Checked before set_presence, so a status that is not accepted leaves
                            // the current presence as it was.
                            if (!page_presence_status(*status))
                                co_return reject(AppError::invalid(std::string(kUnknownStatus)));
                            set_presence(st->presence, *status, std::nullopt);
                            // There is no value to report, so success is a JSON null.
                            co_return OrderedJson(nullptr);
                        });
}

}  // namespace vorn
