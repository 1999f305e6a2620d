#pragma once

#include "app/dispatcher.h"

namespace vorn {

// shop_catalog, shop_payment_methods, shop_checkout and me_entitlements.
void register_shop_commands(Dispatcher& dispatcher);

}  // namespace vorn
