#include "commands/settings_commands.h"

#include "app/app_state.h"
#include "app/settings_update.h"

namespace vorn {

void register_settings_commands(Dispatcher& dispatcher) {
    dispatcher.add_immediate("settings_get",
                             [](AppState& st, const CommandArgs&) { return answer(st.settings->snapshot()); });

    dispatcher.add_task("settings_set",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> boost::asio::awaitable<CommandResult> {
                            auto wanted = args.record<LauncherSettings>("settings");
                            if (!wanted) co_return reject(wanted.error());
                            co_return answer(co_await apply_page_settings(*st, std::move(*wanted)));
                        });
}

}  // namespace vorn
