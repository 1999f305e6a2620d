#include "app/settings_update.h"

#include "account/auth_session.h"
#include "api/session.h"
#include "api/typed_requests.h"
#include "app/app_state.h"
#include "app/autostart_switch.h"

namespace vorn {

namespace {

boost::asio::awaitable<bool> holds_session(ApiClient& client) {
    auto guard = co_await client.session_lock.lock_shared();
    co_return client.session.has_value();
}

}  // namespace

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

    // The service shows the choice to friends on other devices too; the local choice already holds
    // whatever the service answers, so its answer is not waited on for anything but ordering.
    if (saved->share_server_address != before.share_server_address && st.api && co_await holds_session(*st.api)) {
        // A named body and path: this compiler cannot take a literal inside a co_await's arguments.
        std::string path = "/me";
        Json body{{"presence_share_server", saved->share_server_address}};
        (void)co_await api_authed_me(*st.api, HttpMethod::Patch, std::move(path), std::move(body));
    }
    co_return saved;
}

boost::asio::awaitable<Result<void>> switch_mock_mode(AppState& st, bool enabled) {
    stop_presence(st.presence);
    st.api->mock_mode.store(enabled);
    // The stored entries of both modes stay; only the session of the mode left is forgotten, and
    // with it a choice to go on without one.
    co_await set_session_in_memory(*st.api, std::nullopt);
    auth_forget_offline_choice(st);
    st.profiles.mock = enabled;
    auto saved = st.settings->update([&](LauncherSettings& s) { s.mock_mode = enabled; });
    if (!saved) co_return fail(saved.error());
    co_return Result<void>{};
}

}  // namespace vorn
