#pragma once

#include "app/dispatcher.h"

namespace vorn {

// The local mod commands: mods_installed, mod_import.
void register_mod_commands(Dispatcher& dispatcher);

}  // namespace vorn
