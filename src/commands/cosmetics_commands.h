#pragma once

#include "app/dispatcher.h"

namespace vorn {

// cosmetics_catalog, cosmetics_mine and cosmetics_equip.
void register_cosmetics_commands(Dispatcher& dispatcher);

}  // namespace vorn
