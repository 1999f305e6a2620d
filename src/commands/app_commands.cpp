#include "commands/app_commands.h"

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/process_flags.h"

namespace vorn {

AppInfo app_info(const AppState& st) {
    return AppInfo{
        .version = std::string(kVersion),
        .mock = st.api->mock_mode.load(),
        .dev_tools = st.env.dev,
        .domain = st.env.domain,
        .web_base = st.env.web_base,
        .platform = std::string(kPlatform),
        .ms_configured = st.env.ms_client_id.has_value(),
        .updater_configured = st.env.updater_pubkey.has_value(),
        .release_key_configured = st.env.release_pubkey.has_value(),
        .start_minimized = process_flags().start_minimized.load(),
    };
}

void register_app_commands(Dispatcher& dispatcher) {
    dispatcher.add_immediate("app_info", [](AppState& st, const CommandArgs&) { return answer(app_info(st)); });
}

}  // namespace vorn
