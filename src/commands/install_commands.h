#pragma once

#include "app/dispatcher.h"

namespace vorn {

// game_install, game_cancel_install, channel_info, game_versions.
void register_install_commands(Dispatcher& dispatcher);

}  // namespace vorn
