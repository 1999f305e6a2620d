#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/settings.h"

namespace vorn {

struct AppState;

// Stores the settings the page sent: the two fields only the launcher changes keep their stored
// values; then the login entry, the presence share flag and (with a session) the service follow.
boost::asio::awaitable<Result<LauncherSettings>> apply_page_settings(AppState& st, LauncherSettings wanted);

}  // namespace vorn
