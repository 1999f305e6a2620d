#pragma once

#include "app/dispatcher.h"

namespace vorn {

// The mod commands: the installed list and import, the catalogue, install, update, removal and
// the update check.
void register_mod_commands(Dispatcher& dispatcher);

}  // namespace vorn
