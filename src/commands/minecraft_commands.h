#pragma once

#include "app/dispatcher.h"

namespace vorn {

// Registers the Minecraft account commands: listing, selecting and removing accounts.
void register_minecraft_commands(Dispatcher& dispatcher);

}  // namespace vorn
