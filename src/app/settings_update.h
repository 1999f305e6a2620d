#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/settings.h"

namespace vorn {

struct AppState;

// Stores the settings the page sent: the two fields only the launcher changes keep their stored
// values; then the login entry, the presence share flag and (with a session) the service follow.
boost::asio::awaitable<Result<LauncherSettings>> apply_page_settings(AppState& st, LauncherSettings wanted);

// Switches the service client, the profile store and the stored setting between real and
// simulated data. Presence stops and the session in memory is forgotten even when the mode does
// not change; a failed save of the setting leaves those steps in effect.
boost::asio::awaitable<Result<void>> switch_mock_mode(AppState& st, bool enabled);

}  // namespace vorn
