#include "commands/minecraft_commands.h"

#include "app/app_state.h"
#include "microsoft/account_removal.h"
#include "microsoft/browser_sign_in.h"

namespace vorn {

void register_minecraft_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;

    dispatcher.add_immediate("mc_accounts", [](AppState& st, const CommandArgs&) {
        return answer(st.accounts->minecraft_accounts(st.api->mock_mode.load()));
    });

    // Any text is taken as it comes: the launch falls back to the first account when the
    // selection names none of the current mode.
    dispatcher.add_task("mc_select_account",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            auto uuid = args.text("uuid");
                            if (!uuid) co_return reject(uuid.error());
                            co_return answer(st->settings->update(
                                [&](LauncherSettings& s) { s.selected_account = *uuid; }));
                        });

    dispatcher.add_task("mc_add_account", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await add_minecraft_account(*st));
    });

    // Runs at once: the sign-in it stops is waiting inside its own task.
    dispatcher.add_immediate("mc_cancel_sign_in", [](AppState& st, const CommandArgs&) -> CommandResult {
        st.pending_sign_in.fire();
        return OrderedJson(nullptr);
    });

    dispatcher.add_task("mc_remove_account",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            auto uuid = args.text("uuid");
                            if (!uuid) co_return reject(uuid.error());
                            co_return answer(remove_minecraft_account(st->api->credentials, *st->accounts,
                                                                      *st->settings, *uuid,
                                                                      st->api->mock_mode.load()));
                        });
}

}  // namespace vorn
