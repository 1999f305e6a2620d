#pragma once

#include "app/dispatcher.h"

namespace vorn {

// Registers the Minecraft account commands: adding through a browser sign-in (and cancelling it),
// listing, selecting and removing accounts.
void register_minecraft_commands(Dispatcher& dispatcher);

}  // namespace vorn
