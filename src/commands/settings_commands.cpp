/*
 * Registers the commands that read and change the launcher settings and switch mock mode. Reading
 * answers with a snapshot at once, while both changes are tasks because they await their work.
 */
#include "commands/settings_commands.h"

#include "app/app_state.h"
#include "app/settings_update.h"
#include "commands/app_commands.h"

namespace vorn {

inline constexpr std::string_view kMockModeDevOnly = "Mock mode is only available in development builds";

void register_settings_commands(Dispatcher& dispatcher) {
    dispatcher.add_immediate("settings_get",
                             [](AppState& st, const CommandArgs&) { return answer(st.settings->snapshot()); });

    dispatcher.add_task("settings_set",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> boost::asio::awaitable<CommandResult> {
                            // The page sends a full LauncherSettings record, not a single changed
                            // field.
                            auto wanted = args.record<LauncherSettings>("settings");
                            if (!wanted) co_return reject(wanted.error());
                            co_return answer(co_await apply_page_settings(*st, std::move(*wanted)));
                        });

    dispatcher.add_task("set_mock_mode",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> boost::asio::awaitable<CommandResult> {
                            auto enabled = args.boolean("enabled");
                            if (!enabled) co_return reject(enabled.error());
                            // Refused outside development builds before switch_mock_mode is
                            // called, so the current mode stays as it was.
                            if (!st->env.dev) co_return reject(AppError::invalid(std::string(kMockModeDevOnly)));
                            auto switched = co_await switch_mock_mode(*st, *enabled);
                            if (!switched) co_return reject(switched.error());
                            // Built after the switch has succeeded, so the page gets fresh
                            // application information in the same reply.
                            co_return answer(app_info(*st));
                        });
}

}  // namespace vorn
