/*
 * Declares the registration of settings_get, settings_set and set_mock_mode.
 */
#pragma once

#include "app/dispatcher.h"

namespace vorn {

void register_settings_commands(Dispatcher& dispatcher);

}  // namespace vorn
