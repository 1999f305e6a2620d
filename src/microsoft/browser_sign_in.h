#pragma once

#include <chrono>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "microsoft/account_store.h"
#include "microsoft/oauth/authorize_request.h"
#include "microsoft/oauth/redirect_listener.h"

namespace vorn {

struct AppState;
class SettingsStore;

// The page follows a sign-in through this event; its payload is the step reached, as a string.
inline constexpr std::string_view kMsStatusEvent = "ms://status";

inline constexpr std::string_view kMsNotConfigured =
    "Microsoft sign-in is not configured in this build (VORN_MS_CLIENT_ID).";
inline constexpr std::string_view kSignInRunning = "A Microsoft sign-in is already running";
inline constexpr std::string_view kAllMockAccountsAdded = "All mock accounts are already added";

// The pauses of the imitated sign-in, long enough for the page to show each step.
inline constexpr std::chrono::milliseconds kMockBrowserPause{900};
inline constexpr std::chrono::milliseconds kMockXboxPause{500};

// Signs in with a Microsoft account in the system browser: PKCE authorization request, the
// loopback redirect (raced against the page's cancel and `wait_limit`), the token endpoint and the
// Xbox Live chain, which stores the tokens and the account. Reports its steps on "ms://status".
// Cancellable through `st.pending_sign_in` while it runs; refused while another one runs.
boost::asio::awaitable<Result<McAccount>> microsoft_browser_sign_in(
    AppState& st, RedirectTarget target, std::chrono::steady_clock::duration wait_limit = kSignInWaitLimit);

// Mock mode's stand-in: after the same first steps, adds the next fixture account that is not yet
// present. Touches neither the browser, the network nor the credential store.
boost::asio::awaitable<Result<McAccount>> mock_browser_sign_in(AppState& st);

// Makes `account` the selected one when none is selected; answers it. A failed save is the
// command's error although the account stays added.
Result<McAccount> select_if_none_selected(SettingsStore& settings, McAccount account);

// The whole command: the sign-in of the current mode, then the selection.
boost::asio::awaitable<Result<McAccount>> add_minecraft_account(AppState& st);

}  // namespace vorn
