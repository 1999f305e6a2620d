#include "app/settings_update.h"

#include "app/app_state.h"
#include "app/autostart_switch.h"

namespace vorn {

boost::asio::awaitable<Result<LauncherSettings>> apply_page_settings(AppState& st, LauncherSettings wanted) {
    auto before = st.settings->snapshot();
    auto saved = st.settings->update([&](LauncherSettings& s) {
        bool mock_mode = s.mock_mode;
        bool autostart_applied = s.autostart_applied;
        s = std::move(wanted);
        s.mock_mode = mock_mode;
        s.autostart_applied = autostart_applied;
    });
    if (!saved) co_return fail(saved.error());

    if (saved->start_with_windows != before.start_with_windows && st.autostart != nullptr) {
        apply_autostart(*st.autostart, saved->start_with_windows);
    }
    st.presence.share_server->store(saved->share_server_address);
    co_return saved;
}

}  // namespace vorn
