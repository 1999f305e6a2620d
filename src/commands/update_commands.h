#pragma once

#include "app/dispatcher.h"

namespace vorn {

// `update_check` and `update_install`.
void register_update_commands(Dispatcher& dispatcher);

}  // namespace vorn
