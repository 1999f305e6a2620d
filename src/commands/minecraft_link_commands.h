#pragma once

#include "app/dispatcher.h"

namespace vorn {

// mc_link and mc_unlink: the Minecraft accounts linked to the user's Vorn account.
void register_minecraft_link_commands(Dispatcher& dispatcher);

}  // namespace vorn
